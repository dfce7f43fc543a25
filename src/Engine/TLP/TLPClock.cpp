#include "Engine/TLP/TLPClock.h"

#include "ArborFoundation/Threads/ZMonotonicClock.h"

Z_DEFINE_CLASS_NAME(TLPClock);

ZRef<TLPClock> TLPClock::systemClock() {
    // Created once and kept for the life of the process.
    static TLPClock* const s_clock = [] {
        auto* clock = new TLPClock;
        clock->retain();
        return clock;
    }();
    return ZRef<TLPClock>(s_clock);
}

void* TLPClock::conformsTo(ZClassName name) { return ZConformsToChain<TLPClock, ZObject>(this, name); }

int64_t TLPClock::nowMicroseconds() { return ZMonotonicMicroseconds(); }
