#include "ArborModules/RPC/ZRPCServer.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Logging/ZLogPeer.h"
#include "ArborFoundation/Messaging/ZIOPlistFrameBudget.h"
#include "ArborFoundation/Messaging/ZIOPlistStream.h"
#include "ArborFoundation/Messaging/ZIOStream.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "ArborFoundation/Sockets/ZTCPPeerCredentials.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/RPC/ZRPCAdmission.h"
#include "ArborModules/RPC/ZRPCLoopThread.h"
#include "ArborModules/RPC/ZRPCServerClient.h"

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

// A write to a client that failed on another thread, on its way to the
// server's thread.
class ZRPCServer::WriteFailure : public ZObject {
    Z_DECLARE_CLASS();

public:
    WriteFailure(ZIOPlistStream* stream, ZResult result) : m_stream(stream), m_result(result) {}
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<WriteFailure*>(this);
        return ZObject::conformsTo(name);
    }
    ZIOPlistStream* stream() const { return m_stream.get(); }
    ZResult result() const { return m_result; }

protected:
    ~WriteFailure() override = default;

private:
    const ZRef<ZIOPlistStream> m_stream;
    const ZResult m_result;
};

Z_DEFINE_CLASS_NAME(ZRPCServer);
Z_DEFINE_CLASS_NAME(ZRPCServer::PendingSend);
Z_DEFINE_CLASS_NAME(ZRPCServer::WriteFailure);

ZRPCServer::ZRPCServer(ZServerSocket* listeningSocket) : m_listeningSocket(listeningSocket) {
    m_frameBudget = ZIOPlistFrameBudget::budgetWithLimit(m_limits.partialFrameBudgetBytes);
    m_acceptRetryDelay = m_limits.acceptRetryDelay;
}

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

void* ZRPCServer::conformsTo(ZClassName name) { return ZConformsToChain<ZRPCServer, ZObject>(this, name); }

std::string ZRPCServer::peerName(const ZRPCServerClient* client) {
    if (!client || !client->hasPeerUserId())
        return "local uid unknown";
    return "local uid " + std::to_string(client->peerUserId());
}

ZRef<ZArray> ZRPCServer::clients() {
    Lock lock(m_lock);
    std::vector<ZRef<ZObject>> snapshot(m_clients.begin(), m_clients.end());
    return ZArray::arrayWithVector(snapshot);
}

void ZRPCServer::setLimits(const Limits& limits) {
    Lock lock(m_lock);
    m_limits = limits;
    m_frameBudget = ZIOPlistFrameBudget::budgetWithLimit(limits.partialFrameBudgetBytes);
    m_acceptRetryDelay = limits.acceptRetryDelay;
}

ZRPCServer::Limits ZRPCServer::limits() {
    Lock lock(m_lock);
    return m_limits;
}

// MARK: Starting and stopping

ZResult ZRPCServer::start() {
    std::lock_guard<std::mutex> sending(m_sendLock);  // always taken before m_lock
    Lock lock(m_lock);
    if (m_runLoop)
        return kZOK;
    // Sends queued on an earlier run's loop went with it.
    m_queuedSends = 0;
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
    ZLog(kLogTag, this, kZLogDebug, "stopped");
}

void ZRPCServer::run() {
    ZRef<ZRPCServer> protect(this);
    Lock lock(m_lock);
    const ZRef<ZRunLoop> runLoop = m_runLoop;
    if (!runLoop || ZThread::isCurrentThreadCancelled())
        return;
    ZRPCSetCurrentThreadLoop(runLoop.get());
    ZLog(kLogTag, this, kZLogInfo, "starting");
    if (!m_acceptCallback)
        m_acceptCallback = ZSelector::createWithMethod(this, &ZRPCServer::acceptFinished);
    if (!m_messageCallback)
        m_messageCallback = ZSelector::createWithMethod(this, &ZRPCServer::messageArrived);
    if (!m_writeCallback)
        m_writeCallback = ZSelector::createWithMethod(this, &ZRPCServer::writeFinished);
    lock.unlock();
    startAccepting();

    (void)runLoop->run();  // ends when the server stops the loop; nothing to report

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
    ZRef<ZRPCServer> protect(this);
    ZResult result = kZOK;
    {
        Lock lock(m_lock);
        if (!m_runLoop)
            return;
        result = m_listeningSocket->startAccepting(m_runLoop.get(), m_acceptCallback, kLogTag);
    }
    if (result.failed())
        reportAcceptFailure(result);
}

void ZRPCServer::reportAcceptFailure(ZResult result) {
    ZRef<ZString> listenerText = m_listeningSocket->description();
    ZLog(kLogTag, this, kZLogInfo, "failed accept on socket %N, stopping accepts, this is terminal failure",
         listenerText.get());
    failureObservers.fire(static_cast<MObject*>(this), result.failed() ? result : ZResult(kZErrFail));
}

void ZRPCServer::acceptFinished(ZServerSocket* listener, ZResult result, ZServerSocket* socket) {
    (void)listener;  // always m_listeningSocket
    ZRef<ZRPCServer> protect(this);
    ZRef<ZServerSocket> accepted(socket);
    if (result.failed() || !accepted) {
        // A closed or hung-up listener is gone for good. Anything else (a
        // connection reset before it was taken, a spurious wake-up, a lack
        // of descriptors) must not let one local process end the service's
        // accepting: try again after a pause, longer each time in a row, so
        // that a listener that stays ready while accept keeps failing does
        // not keep the thread busy.
        if (result == kZErrEOF || m_listeningSocket->nativeHandle() == kZNoNativeHandle) {
            reportAcceptFailure(result);
            return;
        }
        ZRef<ZString> listenerText = m_listeningSocket->description();
        Lock lock(m_lock);
        const double delay = m_acceptRetryDelay;
        m_acceptRetryDelay = std::min(delay * 2, std::max(m_limits.maxAcceptRetryDelay, m_limits.acceptRetryDelay));
        ZLog(kLogTag, this, kZLogInfo, "failed accept %d on socket %N, accepting again in %.3f s", result.code(),
             listenerText.get(), delay);
        if (m_runLoop &&
            m_runLoop->addTimer(ZSelector::createWithMethod(this, &ZRPCServer::retryAccept), delay,
                                /*repeats=*/false, kLogTag) < 0) {
            lock.unlock();
            reportAcceptFailure(kZErrFail);
        }
        return;
    }

    ZRef<ZSocketEndpoint> remote = accepted->remoteEndpoint();
    (void)accepted->setNoDelay();  // only latency depends on it
    // Who is at the other end, asked while the connection is certainly open.
    uint32_t uid = 0;
    int64_t peerUserId = ZRPCAdmission::kUnknownUser;
    ZRef<ZTCPPeerCredentials> credentials = ZTCPPeerCredentials::sharedCredentials();
    ZResult identified = credentials ? credentials->peerUserId(accepted.get(), uid) : ZResult(kZErrNotImplemented);
    if (identified.ok())
        peerUserId = uid;
    const std::string peer = identified.ok() ? "local uid " + std::to_string(uid) : "local uid unknown";
    if (identified.failed())
        ZLogPeer(peer.c_str(), kLogTag, this, kZLogInfo, "cannot tell the user of client %N: %d", remote.get(),
                 identified.code());
    ZRef<ZString> listenerText = m_listeningSocket->description();
    ZLogPeer(peer.c_str(), kLogTag, this, kZLogDebug, "accepted '%N' on socket '%N'", remote.get(), listenerText.get());

    ZRef<ZRPCServerClient> client;
    std::vector<ZRef<ZRPCServerClient>> dropped;
    {
        Lock lock(m_lock);
        if (!m_runLoop) {
            accepted->close();
            return;
        }
        m_acceptRetryDelay = m_limits.acceptRetryDelay;
        client = admitLocked(accepted.get(), peerUserId, dropped);
    }
    for (const ZRef<ZRPCServerClient>& gone : dropped)
        clientDisconnectedObservers.fire(static_cast<MObject*>(this), static_cast<MObject*>(gone.get()));
    if (client)
        clientConnectedObservers.fire(static_cast<MObject*>(this), static_cast<MObject*>(client.get()));
    startAccepting();
}

ZRef<ZRPCServerClient> ZRPCServer::admitLocked(ZServerSocket* accepted, int64_t peerUserId,
                                               std::vector<ZRef<ZRPCServerClient>>& dropped) {
    std::vector<uint32_t> trusted = m_limits.trustedUserIds;
    if (trusted.empty())
        trusted = {0, static_cast<uint32_t>(geteuid())};
    const ZRPCAdmission admission(m_limits.maxConnections, m_limits.maxConnectionsPerUser, std::move(trusted));
    std::vector<int64_t> owners;
    owners.reserve(m_clients.size());
    for (const ZRef<ZRPCServerClient>& held : m_clients)
        owners.push_back(held->hasPeerUserId() ? static_cast<int64_t>(held->peerUserId())
                                               : ZRPCAdmission::kUnknownUser);
    const ZRPCAdmission::Decision decision = admission.decide(owners, peerUserId);
    if (!decision.admit) {
        const std::string peer =
            peerUserId >= 0 ? "local uid " + std::to_string(peerUserId) : std::string("local uid unknown");
        ZLogPeer(peer.c_str(), kLogTag, this, kZLogInfo,
                 "refusing client %N of user %lld: it holds too many connections", accepted->remoteEndpoint().get(),
                 static_cast<long long>(peerUserId));
        accepted->close();
        return nullptr;
    }
    if (decision.evict >= 0 && static_cast<size_t>(decision.evict) < m_clients.size()) {
        ZRef<ZRPCServerClient> evicted = m_clients[static_cast<size_t>(decision.evict)];
        ZLogPeer(peerName(evicted.get()).c_str(), kLogTag, this, kZLogInfo,
                 "dropping client %N, the newest of the user holding the most connections, to make room",
                 evicted.get());
        if (removeClientLocked(evicted.get()))
            dropped.push_back(evicted);
    }

    ZRef<ZIOPlistStream> stream = ZIOPlistStream::streamWithSocket(m_runLoop.get(), accepted, kClientStreamTag);
    ZRef<ZRPCServerClient> client =
        stream ? ZRPCServerClient::clientWithSocket(accepted, stream.get(), peerUserId) : nullptr;
    if (!client) {
        accepted->close();
        return nullptr;
    }
    if (ZSocketOutputStream* output = ZConformsTo<ZSocketOutputStream>(stream->ioStream()->outputStream()))
        output->setMaxPendingByteCount(m_limits.maxPendingOutputBytes);
    stream->setFrameBudget(m_frameBudget.get());
    if (m_limits.firstMessageTimeout > 0) {
        ZRef<ZSelector> expiry =
            ZSelector::createWithMethod(this, &ZRPCServer::firstMessageTimedOut)->bind(client.get());
        client->setFirstMessageTimer(
            m_runLoop->addTimer(std::move(expiry), m_limits.firstMessageTimeout, /*repeats=*/false, kLogTag));
    }
    if (m_writeCallback)
        client->setWriteCompletion(m_writeCallback->bind(static_cast<MObject*>(stream.get())));
    m_clients.push_back(client);
    stream->setDelegate(m_messageCallback);
    return client;
}

void ZRPCServer::firstMessageTimedOut(ZRPCServerClient* client, ZRunLoop*, int64_t) {
    ZRef<ZRPCServer> protect(this);
    ZRef<ZRPCServerClient> expired(client);
    Lock lock(m_lock);
    if (!expired || expired->hasSentMessage())
        return;
    expired->setFirstMessageTimer(-1);  // this timer has run
    if (!removeClientLocked(expired.get()))
        return;
    ZLogPeer(peerName(expired.get()).c_str(), kLogTag, this, kZLogInfo,
             "client %N sent no complete message in %.3f s, dropping", expired.get(), m_limits.firstMessageTimeout);
    lock.unlock();
    clientDisconnectedObservers.fire(static_cast<MObject*>(this), static_cast<MObject*>(expired.get()));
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
    if (removed->firstMessageTimer() >= 0 && m_runLoop)
        m_runLoop->removeTimer(removed->firstMessageTimer());
    removed->setFirstMessageTimer(-1);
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
        ZLogPeer(peerName(client.get()).c_str(), kLogTag, this, kZLogInfo,
                 "failed %d to read msg body from client %N, dropping", result.code(), client->socket());
        removeClientLocked(client.get());
        lock.unlock();
        clientDisconnectedObservers.fire(static_cast<MObject*>(this), static_cast<MObject*>(client.get()));
        return;
    }
    // A complete message: the client is no longer on the clock.
    if (!client->hasSentMessage()) {
        client->setHasSentMessage();
        if (client->firstMessageTimer() >= 0 && m_runLoop)
            m_runLoop->removeTimer(client->firstMessageTimer());
        client->setFirstMessageTimer(-1);
    }
    ZDictionary* dictionary = ZConformsTo<ZDictionary>(message);
    const bool isCounted = dictionary && m_limits.maxUnhandledMessages > 0;
    if (isCounted)
        client->setUnhandledMessages(client->unhandledMessages() + 1);
    lock.unlock();
    if (dictionary)
        messageObservers.fire(static_cast<MObject*>(this), static_cast<MObject*>(client.get()),
                              static_cast<MObject*>(dictionary));
    else
        ZLogPeer(peerName(client.get()).c_str(), kLogTag, this, kZLogInfo,
                 "dropping a message that is not a dictionary from client %N", client.get());
    lock.lock();
    // The next message, unless an observer dropped the client meanwhile, or
    // the owner has not caught up with this client's messages: then reading
    // goes on from messageHandled. The messages read meanwhile would wait
    // in the owner's queue, holding memory for as long as it is behind.
    if (client->stream() != stream)
        return;
    if (isCounted && client->unhandledMessages() >= m_limits.maxUnhandledMessages) {
        client->setReadingPaused(true);
        return;
    }
    stream->setDelegate(m_messageCallback);
}

void ZRPCServer::messageHandled(ZRPCServerClient* client) {
    if (!client)
        return;
    Lock lock(m_lock);
    if (client->unhandledMessages() > 0)
        client->setUnhandledMessages(client->unhandledMessages() - 1);
    if (!client->isReadingPaused() || client->unhandledMessages() >= m_limits.maxUnhandledMessages || !m_runLoop)
        return;
    client->setReadingPaused(false);
    ZRef<ZSelector> resume = ZSelector::createWithMethod(this, &ZRPCServer::resumeReading)->bind(client);
    if (m_runLoop->performSelector(std::move(resume), /*runNowIfOnMainThread=*/false).failed())
        ZLog(kLogTag, this, kZLogWarn, "reading from client %N not resumed", client);
}

void ZRPCServer::resumeReading(ZRPCServerClient* client) {
    ZRef<ZRPCServer> protect(this);
    Lock lock(m_lock);
    // A client dropped meanwhile has no stream.
    if (ZIOPlistStream* stream = client ? client->stream() : nullptr)
        stream->setDelegate(m_messageCallback);
}

void ZRPCServer::sendMessageToClient(ZRPCServerClient* client, ZDictionary* message) {
    if (!client || !message)
        return;
    // Held through the write, so that sends from several threads keep the
    // order of their calls; the server's thread takes it only to send.
    std::unique_lock<std::mutex> sending(m_sendLock);
    ZRef<ZRunLoop> runLoop;
    ZRef<ZIOPlistStream> stream;
    ZRef<ZSelector> completion;
    {
        Lock lock(m_lock);
        if (!m_runLoop)
            return;
        runLoop = m_runLoop;
        // Queued sends go first; a client no longer served takes the queued
        // path, which logs it on the server's thread.
        if (m_queuedSends == 0 && std::any_of(m_clients.begin(), m_clients.end(),
                                              [client](const ZRef<ZRPCServerClient>& c) { return c.get() == client; })) {
            stream.reset(client->stream());
            completion.reset(client->writeCompletion());
        }
    }
    if (stream && completion && sendDirect(runLoop.get(), stream.get(), std::move(completion), message))
        return;
    ZRef<PendingSend> send(new PendingSend(client, message));
    if (runLoop->performSelector(ZSelector::createWithMethod(this, &ZRPCServer::performSend)->bind(send.get()),
                                 /*runNowIfOnMainThread=*/false)
            .ok())
        ++m_queuedSends;
}

bool ZRPCServer::sendDirect(ZRunLoop* runLoop, ZIOPlistStream* stream, ZRef<ZSelector> completion,
                            ZDictionary* message) {
    // The rest of a frame the socket does not take at once goes out from the
    // server's loop, under the client's pending-output cap.
    ZResult refusal = kZOK;
    if (!m_frameWriter.write(runLoop, stream, message, std::move(completion), &refusal))
        return false;
    if (refusal.ok())
        return true;
    // Refused (past the cap, or closed): handled on the server's thread as a
    // failed write is, which drops the client.
    ZRef<WriteFailure> failure(new WriteFailure(stream, refusal));
    ZRef<ZSelector> report = ZSelector::createWithMethod(this, &ZRPCServer::reportWriteFailure)->bind(failure.get());
    if (runLoop->performSelector(report, /*runNowIfOnMainThread=*/false).failed())
        ZLog(kLogTag, this, kZLogDebug, "error writing to client");
    return true;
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
    }
    if (stream)
        stream->sendMessage(send->message(), m_writeCallback);
    else
        ZLog(kLogTag, this, kZLogDebug, "client stream not found");
    // Counted out only once its bytes are with the socket's output, so that
    // no later message written by its caller's thread overtakes it.
    std::lock_guard<std::mutex> sending(m_sendLock);
    if (m_queuedSends > 0)
        --m_queuedSends;
}

void ZRPCServer::reportWriteFailure(WriteFailure* failure) {
    if (failure)
        writeFinished(failure->stream(), failure->result());
}

void ZRPCServer::writeFinished(ZIOPlistStream* stream, ZResult result) {
    if (result == kZOK)
        return;
    ZRef<ZRPCServer> protect(this);
    Lock lock(m_lock);
    ZRef<ZRPCServerClient> client = clientForStreamLocked(stream);
    const std::string peer = peerName(client.get());
    if (result == kZErrBufferFull)
        ZLogPeer(peer.c_str(), kLogTag, this, kZLogInfo,
                 "client %N leaves more than %llu bytes of replies unread, dropping", client.get(),
                 static_cast<unsigned long long>(m_limits.maxPendingOutputBytes));
    ZLogPeer(peer.c_str(), kLogTag, this, kZLogDebug, "error writing to client");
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
    ZLog(kLogTag, this, kZLogDebug, "disconnecting client");
    removeClientLocked(client);
}
