#include "Shared/Chat/TLChatClock.h"

#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Threads/ZTimer.h"

Z_DEFINE_CLASS_NAME(TLChatClock);

ZRef<TLChatClock> TLChatClock::create() { return ZMakeRef(new TLChatClock); }

void* TLChatClock::conformsTo(ZClassName name) { return ZConformsToChain<TLChatClock, ZObject>(this, name); }

double TLChatClock::now() { return ZDate::timeIntervalSinceReferenceDate(); }

ZRef<ZObject> TLChatClock::startTimer(double seconds, ZRef<ZSelector> selector) {
    ZRef<ZTimer> timer;
    ZResult started = ZTimer::timerWithInterval(timer, seconds, std::move(selector), /*repeats=*/false, nullptr);
    if (started.failed()) {
        ZLog("TLChat", this, kZLogWarn, "cannot start a timer: %d", started.code());
        return nullptr;
    }
    return ZRef<ZObject>(timer.get());
}

void TLChatClock::cancelTimer(ZObject* timer) {
    if (ZTimer* t = ZConformsTo<ZTimer>(timer))
        t->invalidate();
}
