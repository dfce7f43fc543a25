#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterServer.h"

#include <algorithm>
#include <new>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Sockets/ZTCPPeerCredentials.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterConnection.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterJob.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterSystem.h"

Z_DEFINE_CLASS_NAME(TLVirtualPrinterServer);
Z_REGISTER_CLASS(TLVirtualPrinterServer, &TLVirtualPrinterServer::create);

namespace {
constexpr const char* kTag = "VirtualPrinterSR";
constexpr int32_t kBacklog = 16;
}  // namespace

ZRef<TLVirtualPrinterServer> TLVirtualPrinterServer::sharedServer() {
    ZRef<ZObject> object = ZClassFactory::shared()->sharedInstance(true, kClassName);
    return ZRef<TLVirtualPrinterServer>(ZConformsTo<TLVirtualPrinterServer>(object));
}

ZRef<ZObject> TLVirtualPrinterServer::create() {
    ZRef<TLVirtualPrinterSystem> system = ZCreateInstance<TLVirtualPrinterSystem>();
    return createWithSystem(system.get());
}

ZRef<TLVirtualPrinterServer> TLVirtualPrinterServer::createWithSystem(TLVirtualPrinterSystem* system) {
    ZRef<TLVirtualPrinterServer> server(new (std::nothrow) TLVirtualPrinterServer());
    if (server)
        server->m_system.reset(system);
    return server;
}

TLVirtualPrinterServer::~TLVirtualPrinterServer() = default;

void* TLVirtualPrinterServer::conformsTo(ZClassName name) {
    return ZConformsToChain<TLVirtualPrinterServer, ZObject>(this, name);
}

void TLVirtualPrinterServer::setListener(ZServerSocket* socket) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_listener.reset(socket);
}

void TLVirtualPrinterServer::setAllowedPeerUserId(uint32_t uid) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_allowedPeerUserId = uid;
}

int32_t TLVirtualPrinterServer::listeningPort() {
    ZRef<ZServerSocket> listener;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_users == 0)
            return 0;
        listener = m_listener;
    }
    ZRef<ZSocketEndpoint> endpoint = listener ? listener->localEndpoint() : nullptr;
    return endpoint ? endpoint->port() : 0;
}

size_t TLVirtualPrinterServer::connectionCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_connections.size();
}

ZResult TLVirtualPrinterServer::start(ZRunLoop* runLoop) {
    if (!runLoop)
        return kZErrInvalidArguments;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_users > 0) {
            ++m_users;
            return kZOK;
        }
        m_listener = nullptr;
    }
    if (!m_system)
        return kZErrNotImplemented;
    // The platform part calls setListener: the lock is free meanwhile.
    if (ZResult bound = m_system->startListening(this); bound.failed())
        return bound;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_listener)
        return kZErrFail;
    if (ZResult listening = m_listener->listen(kBacklog); listening.failed()) {
        m_listener->close();
        m_listener = nullptr;
        return listening;
    }
    m_connections.clear();
    m_runLoop.reset(runLoop);
    if (ZResult accepting = m_listener->startAccepting(
            runLoop, ZSelector::createWithMethod(this, &TLVirtualPrinterServer::acceptFinished), "TLVirtualPrinterServer");
        accepting.failed()) {
        m_listener->close();
        m_listener = nullptr;
        m_runLoop = nullptr;
        return accepting;
    }
    m_users = 1;
    return kZOK;
}

void TLVirtualPrinterServer::stop() {
    ZRef<ZServerSocket> listener;
    std::vector<ZRef<TLVirtualPrinterConnection>> connections;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_users == 0 || --m_users > 0)
            return;
        listener = std::move(m_listener);
        connections = std::move(m_connections);
        m_connections.clear();
        m_runLoop = nullptr;
    }
    if (listener) {
        listener->stopAccepting();
        listener->close();
    }
    for (const ZRef<TLVirtualPrinterConnection>& connection : connections)
        connection->close();
}

bool TLVirtualPrinterServer::isAllowedPeer(ZServerSocket* socket) {
    ZRef<ZTCPPeerCredentials> credentials = ZTCPPeerCredentials::sharedCredentials();
    uint32_t uid = 0;
    const ZResult identified = credentials ? credentials->peerUserId(socket, uid) : ZResult(kZErrNotImplemented);
    if (identified.failed()) {
        ZLog(kTag, nullptr, kZLogDebug, "cannot tell the user of a connection: %d.", identified.code());
        return false;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    if (uid == m_allowedPeerUserId)
        return true;
    ZLog(kTag, nullptr, kZLogDebug, "refusing a connection of user %u.", uid);
    return false;
}

void TLVirtualPrinterServer::acceptFinished(ZServerSocket*, ZResult result, ZServerSocket* socket) {
    ZRef<TLVirtualPrinterServer> protect(this);
    ZRef<ZServerSocket> accepted(socket);
    if (result.failed() || !accepted) {
        // A failed accept ends accepting until the next start.
        ZLog(kTag, nullptr, kZLogDebug, "accept failed: %d.", result.code());
        return;
    }
    ZRef<ZRunLoop> runLoop;
    ZRef<ZServerSocket> listener;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        runLoop = m_runLoop;
        listener = m_listener;
    }
    if (!runLoop || !listener) {
        accepted->close();
        return;  // stopped meanwhile
    }
    if (isAllowedPeer(accepted.get())) {
        ZRef<TLVirtualPrinterConnection> connection = TLVirtualPrinterConnection::create(this, accepted.get());
        bool isServed = false;
        if (connection && connection->startReading(runLoop.get()).ok()) {
            std::lock_guard<std::mutex> lock(m_lock);
            isServed = m_users > 0;  // not when stop came meanwhile
            if (isServed)
                m_connections.push_back(connection);
        }
        if (!isServed) {
            ZLog(kTag, nullptr, kZLogDebug, "cannot serve a connection.");
            if (connection)
                connection->close();
            accepted->close();
        }
    } else {
        accepted->close();
    }
    // Armed under the lock, so that a stop coming meanwhile either finds
    // the registration to drop or is seen here.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_users == 0 || m_listener != listener)
        return;
    if (ZResult armed = listener->startAccepting(
            runLoop.get(), ZSelector::createWithMethod(this, &TLVirtualPrinterServer::acceptFinished),
            "TLVirtualPrinterServer");
        armed.failed())
        ZLog(kTag, nullptr, kZLogDebug, "cannot accept again: %d.", armed.code());
}

void TLVirtualPrinterServer::removeConnection(TLVirtualPrinterConnection* connection) {
    ZRef<TLVirtualPrinterConnection> removed;
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = std::find_if(m_connections.begin(), m_connections.end(),
                              [connection](const ZRef<TLVirtualPrinterConnection>& c) { return c.get() == connection; });
    if (found == m_connections.end())
        return;
    removed = std::move(*found);  // released after the lock is left
    m_connections.erase(found);
}

void TLVirtualPrinterServer::removeJobCallbacksForTarget(const MObject* target) {
    std::lock_guard<std::recursive_mutex> delivery(m_deliveryLock);
    jobCallbacks.removeCallbacksForTarget(target);
}

void TLVirtualPrinterServer::deliverJob(ZString* printerName, TLVirtualPrinterJob* job) {
    std::lock_guard<std::recursive_mutex> delivery(m_deliveryLock);
    jobCallbacks.fire(static_cast<MObject*>(printerName), static_cast<MObject*>(job));
}
