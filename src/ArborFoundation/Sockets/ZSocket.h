// ZSocket: a socket descriptor as a run-loop source. It owns the descriptor
// and closes it when closed or destroyed; the run loop waits on it as a
// native source.
//
// Threads: any thread. Once closed, the socket answers kZNoNativeHandle and
// a loop stops waiting on it from its next wait; remove its registrations
// first so the loop is woken and lets go of it at once.
#pragma once

#include <atomic>

#include "ArborFoundation/RunLoop/MRunLoopSource.h"

class ZSocket : public ZObject, public MRunLoopSourceNative {
    Z_DECLARE_CLASS();

public:
    // Takes over the descriptor; null for a negative one.
    static ZRef<ZSocket> socketWithDescriptor(int descriptor);

    void* conformsTo(ZClassName name) override;

    // The descriptor, or kZNoNativeHandle once closed.
    ZNativeHandle nativeHandle() override;
    // Closes the descriptor once; later calls do nothing.
    void close();

protected:
    explicit ZSocket(int descriptor) : m_descriptor(descriptor) {}
    ~ZSocket() override;

private:
    std::atomic<int> m_descriptor;
};
