// TLPClock: where the transport takes the time from, in microseconds of the
// monotonic clock. The shared system clock is the real one; tests give the
// writer and the reader a clock of their own to pin timing rules exactly.
// Any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class TLPClock : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The shared monotonic clock.
    static ZRef<TLPClock> systemClock();
    void* conformsTo(ZClassName name) override;

    virtual int64_t nowMicroseconds();

protected:
    TLPClock() = default;
    ~TLPClock() override = default;
};
