// ZSocket: a socket descriptor as a run-loop source. It owns the descriptor
// and closes it when closed or destroyed; the run loop waits on it as a
// native source.
//
// Threads: any thread. Once closed, the socket answers kZNoNativeHandle and
// a loop stops waiting on it from its next wait; remove its registrations
// first so the loop is woken and lets go of it at once.
#pragma once

#include <atomic>
#include <cstdint>

#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/RunLoop/MRunLoopSource.h"

class ZSocketEndpoint;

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

    // Datagram operations of a UDP socket (ZSocket_Datagram.cpp); neither
    // blocks. receiveFrom takes one datagram of at most capacity bytes (a
    // longer one is cut to capacity): kZOK with its length in count and,
    // when sender is given, the sender's endpoint (null for a family without
    // one); kZErrEmpty when none is waiting; kZErrNotReady once closed;
    // another code on failure.
    ZResult receiveFrom(void* buffer, uint64_t capacity, uint64_t& count, ZRef<ZSocketEndpoint>* sender);
    // Sends one datagram to the destination; flags: 0. kZOK when it was
    // sent; kZErrInProgress when the socket would block; kZErrNotReady once
    // closed; another code on failure.
    ZResult sendTo(const void* bytes, uint64_t length, int32_t flags, ZSocketEndpoint* destination);

protected:
    explicit ZSocket(int descriptor) : m_descriptor(descriptor) {}
    ~ZSocket() override;

private:
    std::atomic<int> m_descriptor;
};
