#include "ArborModules/RPC/ZRPCServer.h"

#include <algorithm>
#include <utility>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Messaging/ZIOPlistStream.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/RPC/ZRPCLoopThread.h"
#include "ArborModules/RPC/ZRPCServerClient.h"
#include "Platform/PeerCredentials/ZTCPPeerCredentialsLinux.h"

// One message on its way to a client, queued for the server's thread.
class ZRPCServer::PendingSend : public ZObject {
    Z_DECLARE_CLASS();

public:
    PendingSend(ZRPCServerClient* client, ZDictionary* message) : m_client(client), m_message(message) {}
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<PendingSend*>(this);
        return ZObject::conformsTo(name);
    }
    ZRPCServerClient* client() const { return m_client.get(); }
    ZDictionary* message() const { return m_message.get(); }

protected:
    ~PendingSend() override = default;

private:
    const ZRef<ZRPCServerClient> m_client;
    const ZRef<ZDictionary> m_message;
};

Z_DEFINE_CLASS_NAME(ZRPCServer);
Z_DEFINE_CLASS_NAME(ZRPCServer::PendingSend);

ZRPCServer::ZRPCServer(ZServerSocket* listeningSocket) : m_listeningSocket(listeningSocket) {}

ZRPCServer::~ZRPCServer() = default;

ZResult ZRPCServer::initWithEndpoints(ZServerSocket* listeningSocket, ZRef<ZRPCServer>& out) {
    if (!listeningSocket)
        return kZErrInvalidArguments;
    ZResult result = listeningSocket->listen(kListenBacklog);
    if (result.failed())
        return result;
    out = ZRef<ZRPCServer>(new ZRPCServer(listeningSocket));
    return kZOK;
}

void* ZRPCServer::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZRPCServer*>(this);
    return ZObject::conformsTo(name);
}

ZRef<ZArray> ZRPCServer::clients() {
    Lock lock(m_lock);
    std::vector<ZRef<ZObject>> snapshot(m_clients.begin(), m_clients.end());
    return ZArray::arrayWithVector(snapshot);
}

// MARK: Starting and stopping

ZResult ZRPCServer::start() {
    Lock lock(m_lock);
    if (m_runLoop)
        return kZOK;
    return ZRPCStartLoopThread(ZSelector::createWithMethod(this, &ZRPCServer::run), kThreadName, m_runLoop, m_thread);
}

void ZRPCServer::stop() {
    ZRef<ZRunLoop> runLoop;
    ZRef<ZThread> thread;
    {
        Lock lock(m_lock);
        runLoop = std::move(m_runLoop);
        thread = std::move(m_thread);
    }
    if (!runLoop)
        return;
    ZRPCStopLoopThread(runLoop.get(), thread.get());
    ZLog(kLogTag, this, 3, "stopped");
}

void ZRPCServer::run() {
    ZRef<ZRPCServer> protect(this);
    Lock lock(m_lock);
    const ZRef<ZRunLoop> runLoop = m_runLoop;
    if (!runLoop || ZThread::isCurrentThreadCancelled())
        return;
    ZRPCSetCurrentThreadLoop(runLoop.get());
    ZLog(kLogTag, this, 2, "starting");
    if (!m_acceptCallback)
        m_acceptCallback = ZSelector::createWithMethod(this, &ZRPCServer::acceptFinished);
    if (!m_messageCallback)
        m_messageCallback = ZSelector::createWithMethod(this, &ZRPCServer::messageArrived);
    if (!m_writeCallback)
        m_writeCallback = ZSelector::createWithMethod(this, &ZRPCServer::writeFinished);
    (void)m_listeningSocket->startAccepting(runLoop.get(), m_acceptCallback, kLogTag);
    lock.unlock();

    (void)runLoop->run();

    lock.lock();
    m_listeningSocket->stopAccepting();
    // This run's clients go with it; a new start begins with none.
    std::vector<ZRef<ZRPCServerClient>> clients = std::move(m_clients);
    m_clients.clear();
    for (const ZRef<ZRPCServerClient>& client : clients) {
        if (ZIOPlistStream* stream = client->stream())
            stream->close();
        client->dropStream();
        client->socket()->close();
    }
    ZRPCSetCurrentThreadLoop(nullptr);
}

// MARK: Accepting

void ZRPCServer::startAccepting() {
    Lock lock(m_lock);
    if (m_runLoop)
        (void)m_listeningSocket->startAccepting(m_runLoop.get(), m_acceptCallback, kLogTag);
}

void ZRPCServer::acceptFinished(ZServerSocket* listener, ZResult result, ZServerSocket* socket) {
    ZRef<ZRPCServer> protect(this);
    ZRef<ZServerSocket> accepted(socket);
    if (result.failed() || !accepted) {
        ZRef<ZString> listenerText = m_listeningSocket->description();
        // A closed or hung-up listener is gone for good. Anything else (a
        // connection reset before it was taken, a spurious wake-up, a short
        // lack of descriptors) must not let one local process end the
        // service's accepting: try again after a pause.
        if (result == kZErrEOF || m_listeningSocket->nativeHandle() == kZNoNativeHandle) {
            ZLog(kLogTag, this, 2, "failed accept on socket %N, stopping accepts, this is terminal failure",
                 listenerText.get());
            failureObservers.fire(static_cast<MObject*>(this), result.failed() ? result : ZResult(kZErrFail));
            return;
        }
        ZLog(kLogTag, this, 2, "failed accept %d on socket %N, accepting again", result.code(), listenerText.get());
        Lock lock(m_lock);
        if (m_runLoop)
            m_runLoop->addTimer(ZSelector::createWithMethod(this, &ZRPCServer::retryAccept), kAcceptRetryDelay,
                                /*repeats=*/false, kLogTag);
        return;
    }

    ZRef<ZSocketEndpoint> remote = accepted->remoteEndpoint();
    ZRef<ZString> listenerText = m_listeningSocket->description();
    ZLog(kLogTag, this, 3, "accepted '%N' on socket '%N'", remote.get(), listenerText.get());
    (void)accepted->setNoDelay();
    // Who is at the other end, asked while the connection is certainly open.
    uint32_t uid = 0;
    int64_t peerUserId = -1;
    ZResult identified = ZTCPPeerUserId(accepted->nativeHandle(), uid);
    if (identified.ok())
        peerUserId = uid;
    else
        ZLog(kLogTag, this, 2, "cannot tell the user of client %N: %d", remote.get(), identified.code());

    ZRef<ZRPCServerClient> client;
    {
        Lock lock(m_lock);
        if (!m_runLoop) {
            accepted->close();
            return;
        }
        ZRef<ZIOPlistStream> stream = ZIOPlistStream::streamWithSocket(m_runLoop.get(), accepted.get(),
                                                                        kClientStreamTag);
        client = stream ? ZRPCServerClient::clientWithSocket(accepted.get(), stream.get(), peerUserId) : nullptr;
        if (!client) {
            accepted->close();
        } else {
            m_clients.push_back(client);
            stream->setDelegate(m_messageCallback);
        }
    }
    if (client)
        clientConnectedObservers.fire(static_cast<MObject*>(this), static_cast<MObject*>(client.get()));
    startAccepting();
}

void ZRPCServer::retryAccept(ZRunLoop*, int64_t) { startAccepting(); }

// MARK: Messages

ZRef<ZRPCServerClient> ZRPCServer::clientForStreamLocked(ZIOPlistStream* stream) {
    for (const ZRef<ZRPCServerClient>& client : m_clients) {
        if (stream && client->stream() == stream)
            return client;
    }
    return nullptr;
}

bool ZRPCServer::removeClientLocked(ZRPCServerClient* client) {
    auto it = std::find_if(m_clients.begin(), m_clients.end(),
                           [client](const ZRef<ZRPCServerClient>& c) { return c.get() == client; });
    if (it == m_clients.end())
        return false;
    ZRef<ZRPCServerClient> removed = std::move(*it);
    m_clients.erase(it);
    if (ZIOPlistStream* stream = removed->stream())
        stream->close();
    removed->dropStream();
    // The peer sees the end at once, whoever still holds the record.
    removed->socket()->close();
    return true;
}

void ZRPCServer::messageArrived(ZIOPlistStream* stream, ZObject* message, ZResult result) {
    ZRef<ZRPCServer> protect(this);
    Lock lock(m_lock);
    ZRef<ZRPCServerClient> client = clientForStreamLocked(stream);
    if (!client)
        return;
    if (result.failed()) {
        ZLog(kLogTag, this, 2, "failed %d to read msg body from client %N, dropping", result.code(),
             client->socket());
        removeClientLocked(client.get());
        lock.unlock();
        clientDisconnectedObservers.fire(static_cast<MObject*>(this), static_cast<MObject*>(client.get()));
        return;
    }
    ZDictionary* dictionary = ZConformsTo<ZDictionary>(message);
    lock.unlock();
    if (dictionary)
        messageObservers.fire(static_cast<MObject*>(this), static_cast<MObject*>(client.get()),
                              static_cast<MObject*>(dictionary));
    else
        ZLog(kLogTag, this, 2, "dropping a message that is not a dictionary from client %N", client.get());
    lock.lock();
    // The next message, unless an observer dropped the client meanwhile.
    if (client->stream() == stream)
        stream->setDelegate(m_messageCallback);
}

void ZRPCServer::sendMessageToClient(ZRPCServerClient* client, ZDictionary* message) {
    if (!client || !message)
        return;
    Lock lock(m_lock);
    if (!m_runLoop)
        return;
    ZRef<PendingSend> send(new PendingSend(client, message));
    (void)m_runLoop->performSelector(ZSelector::createWithMethod(this, &ZRPCServer::performSend)->bind(send.get()),
                                     /*runNowIfOnMainThread=*/false);
}

void ZRPCServer::performSend(PendingSend* send) {
    ZRef<ZRPCServer> protect(this);
    ZRef<ZIOPlistStream> stream;
    {
        Lock lock(m_lock);
        ZRPCServerClient* client = send ? send->client() : nullptr;
        if (client && std::any_of(m_clients.begin(), m_clients.end(),
                                  [client](const ZRef<ZRPCServerClient>& c) { return c.get() == client; }))
            stream.reset(client->stream());
        if (!stream) {
            ZLog(kLogTag, this, 3, "client stream not found");
            return;
        }
    }
    stream->sendMessage(send->message(), m_writeCallback);
}

void ZRPCServer::writeFinished(ZIOPlistStream* stream, ZResult result) {
    if (result == kZOK)
        return;
    ZRef<ZRPCServer> protect(this);
    Lock lock(m_lock);
    ZLog(kLogTag, this, 3, "error writing to client");
    ZRef<ZRPCServerClient> client = clientForStreamLocked(stream);
    if (!client || !removeClientLocked(client.get()))
        return;
    lock.unlock();
    clientDisconnectedObservers.fire(static_cast<MObject*>(this), static_cast<MObject*>(client.get()));
}

void ZRPCServer::disconnectClient(ZRPCServerClient* client) {
    if (!client)
        return;
    Lock lock(m_lock);
    if (!m_runLoop)
        return;
    (void)m_runLoop->performSelector(ZSelector::createWithMethod(this, &ZRPCServer::performDisconnect)->bind(client),
                                     /*runNowIfOnMainThread=*/false);
}

void ZRPCServer::performDisconnect(ZRPCServerClient* client) {
    ZRef<ZRPCServer> protect(this);
    Lock lock(m_lock);
    ZLog(kLogTag, this, 3, "disconnecting client");
    removeClientLocked(client);
}
