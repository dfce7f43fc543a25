// TLVirtualPrinterServer: the job intake. It listens on a loopback port that
// its platform part (TLVirtualPrinterSystem) binds and records, accepts the
// print system's backend, and hands each job, log text and refused handshake
// to the callbacks registered in its lists. One per process:
// sharedServer() answers the registry's instance.
//
// Only connections from the allowed user (root, the print system's backend,
// unless changed) are served; the kernel tells who the peer is.
//
// The intake is shared by its users: start counts one more user (binding
// only the first time), stop one fewer, and the listener closes with the
// last.
//
// Threads: accepting and reading run on the run loop given to the first
// start; callbacks are performed there. start, stop and the setters may come
// from any thread; m_lock guards the listener, run loop, users and
// connections, and is never held while callbacks run.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

class TLVirtualPrinterConnection;
class TLVirtualPrinterJob;
class TLVirtualPrinterSystem;
class ZRunLoop;
class ZServerSocket;
class ZString;

class TLVirtualPrinterServer : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The process's intake, made on first request.
    static ZRef<TLVirtualPrinterServer> sharedServer();
    // An intake of its own with the registered platform part (tests).
    static ZRef<ZObject> create();
    // An intake with the given platform part (tests); null when memory is short.
    static ZRef<TLVirtualPrinterServer> createWithSystem(TLVirtualPrinterSystem* system);
    void* conformsTo(ZClassName name) override;

    // The first user: the platform part binds and records the listener;
    // without one -1; then listen and accept on the run loop. Later users
    // only count. 0, or the first failing step's result.
    ZResult start(ZRunLoop* runLoop);
    // One user fewer; with the last, stops accepting and closes every
    // connection.
    void stop();

    // Set by the platform part: the bound socket to listen on.
    void setListener(ZServerSocket* socket);
    // The user whose connections are served (0 by default).
    void setAllowedPeerUserId(uint32_t uid);
    TLVirtualPrinterSystem* system() const { return m_system.get(); }
    // The listener's port, or 0 when not listening.
    int32_t listeningPort();
    size_t connectionCount();

    // Performed with (version received, version expected).
    ZCallbackList driverVersionCallbacks;
    // Performed with the text (ZString).
    ZCallbackList logCallbacks;
    // Performed with (printer name: ZString, job: TLVirtualPrinterJob).
    ZCallbackList jobCallbacks;

    // Removes the job callbacks of the target. Once it returns, no job is
    // being handed to the target, nor will be: removal and delivery are
    // serialised by m_deliveryLock. Call it without holding a lock that a
    // job callback takes.
    void removeJobCallbacksForTarget(const MObject* target);

    // Called by the connections on the run loop.
    void removeConnection(TLVirtualPrinterConnection* connection);
    // Performs the job callbacks under m_deliveryLock.
    void deliverJob(ZString* printerName, TLVirtualPrinterJob* job);

protected:
    TLVirtualPrinterServer() = default;
    ~TLVirtualPrinterServer() override;

private:
    void acceptFinished(ZServerSocket* listener, ZResult result, ZServerSocket* socket);
    bool isAllowedPeer(ZServerSocket* socket);

    ZRef<TLVirtualPrinterSystem> m_system;  // set at creation
    std::recursive_mutex m_deliveryLock;    // held while jobs are handed out; a callback may remove itself
    std::mutex m_lock;  // guards the members below
    ZRef<ZServerSocket> m_listener;
    ZRef<ZRunLoop> m_runLoop;
    uint32_t m_users = 0;
    uint32_t m_allowedPeerUserId = 0;
    std::vector<ZRef<TLVirtualPrinterConnection>> m_connections;
};
