#include "ArborModules/ZUDP/ZUDPClock.h"

#include <new>

#include "ArborFoundation/Dates/ZDate.h"

Z_DEFINE_CLASS_NAME(ZUDPClock);

ZRef<ZUDPClock> ZUDPClock::systemClock() {
    static ZUDPClock* const s_clock = [] {
        ZUDPClock* clock = new ZUDPClock;
        clock->retain();  // lives as long as the process
        return clock;
    }();
    return ZRef<ZUDPClock>(s_clock);
}

double ZUDPClock::now() { return ZDate::timeIntervalSinceReferenceDate(); }
