// ZUDPReceiver: the reading side of one UDP socket shared by reliable UDP
// connections. Its thread, named "ZUDPReceiver", waits for datagrams, parses
// them and hands each to the target registered for the sender's endpoint,
// or to the listener when none is; datagrams nobody takes are logged and
// dropped.
//
// Ownership: the receiver retains its listener and targets; a socket leaves
// it when it closes (setListener(nullptr) or removeTarget), which breaks the
// cycle with the socket's own reference to the receiver. The thread holds
// no reference to the receiver: the last release closes the UDP socket,
// cancels the thread and waits for it to end (or, when that release happens
// on the receiver thread itself, lets the thread end on its own).
//
// Handlers run on the receiver thread with the receiver's lock released: the
// target is looked up and retained under the lock, then called without it,
// so the receiver's lock comes after every lock of its targets and
// setListener, addTarget and removeTarget may be called with any socket lock
// held. A target removed while a datagram is being handed to it may still
// get that one call. Datagrams are read in batches when several wait and
// dispatched in the order they arrived; then each target that got data or a
// shift sequence in the batch is told it ended (receiveBatchEnded), so that
// it answers the whole batch at once. Do not drop the last reference to
// the receiver while holding a lock that a handler takes.
//
// Any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class MZUDPReceiverTarget;
class ZServerSocket;
class ZSocketEndpoint;
class ZThread;

class ZUDPReceiver : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A receiver reading from the UDP socket (retained), not started. Null
    // for a null socket or when memory is short.
    static ZRef<ZUDPReceiver> create(ZServerSocket* udpSocket, uint32_t datagramSize);
    // "ZUDPReceiver", then the ZObject answers.
    void* conformsTo(ZClassName name) override;

    // Starts the thread once; later calls answer kZOK. A failure to create
    // the thread is answered as is.
    ZResult start();

    // The target for datagrams from endpoints without a target of their own
    // (a listening socket), or null for none. Retained.
    void setListener(MZUDPReceiverTarget* listener);
    // Registers the target for datagrams from the peer endpoint (both
    // retained). A target registered again has its endpoint replaced. Null
    // arguments are ignored.
    void addTarget(MZUDPReceiverTarget* target, ZSocketEndpoint* peer);
    // Forgets the target (and its endpoint); unknown targets are ignored.
    void removeTarget(MZUDPReceiverTarget* target);
    // Tells every target (not the listener) that receiving failed with the
    // code.
    void fail(ZResult code);

    // The receiver thread once started, else null (for tests).
    ZRef<ZThread> thread();

protected:
    ZUDPReceiver() = default;
    ~ZUDPReceiver() override;

private:
    class Loop;
    // Everything the thread works with: it lives while the receiver or the
    // thread needs it. Set by create, never changed.
    ZRef<Loop> m_loop;
};
