// ZWaitHandleEventfd: the wait handle over a Linux eventfd. The descriptor is
// readable while the handle is signalled, so it doubles as a native run-loop
// source: a loop watching it for reading wakes on signal. It registers as the
// implementation of "ZWaitHandle".
//
// Any thread.
#pragma once

#include "ArborFoundation/RunLoop/MRunLoopSource.h"
#include "ArborFoundation/Threads/ZWaitHandle.h"

class ZWaitHandleEventfd final : public ZWaitHandle, public MRunLoopSourceNative {
    Z_DECLARE_CLASS();

public:
    // The registry's creator: a new handle, or null when no descriptor could
    // be had.
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    void reset() override;
    ZResult wait(double seconds) override;
    void signal() override;

    // The eventfd.
    ZNativeHandle nativeHandle() override { return m_fd; }

protected:
    explicit ZWaitHandleEventfd(int fd) : m_fd(fd) {}
    ~ZWaitHandleEventfd() override;

private:
    const int m_fd;  // non-blocking, close-on-exec; closed with the object
};
