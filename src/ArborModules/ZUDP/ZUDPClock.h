// ZUDPClock: where the reliable UDP transport takes the time from. The
// system clock answers ZDate's seconds; tests install a clock of their own
// so that timers of tens of seconds run in milliseconds. Any thread.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZUDPClock : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The shared system clock.
    static ZRef<ZUDPClock> systemClock();

    // Seconds since the reference date.
    virtual double now();

protected:
    ZUDPClock() = default;
    ~ZUDPClock() override = default;
};
