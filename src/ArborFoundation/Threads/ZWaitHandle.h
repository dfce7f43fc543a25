// ZWaitHandle: a manual-reset event. Once signalled it stays signalled, and
// every wait returns at once, until reset. The platform's implementation is
// also a native run-loop source (MRunLoopSourceNative): a run loop watching it
// for reading reports it readable while it is signalled.
//
// Any thread.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZWaitHandle : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();

    // A new wait handle, not signalled, from the implementation registered
    // for "ZWaitHandle"; null when there is none or it could not be made.
    static ZRef<ZWaitHandle> create();

    void* conformsTo(ZClassName name) override;

    // Clears the signal.
    virtual void reset() = 0;
    // Waits until signalled, for up to the time-out (seconds, truncated to
    // milliseconds; negative: without limit). Never resets by itself.
    // kZOK when signalled, kZErrTimeout when the time ran out, kZErrFail when
    // the wait failed (a time-out that is not a number included).
    virtual ZResult wait(double seconds) = 0;
    // Sets the signal, waking every waiter.
    virtual void signal() = 0;

protected:
    ZWaitHandle() = default;
    ~ZWaitHandle() override = default;
};
