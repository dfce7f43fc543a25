#include "ArborModules/RPC/ZRPCClient.h"

#include <utility>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Messaging/ZIOPlistStream.h"
#include "ArborFoundation/Messaging/ZIOStream.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/RPC/ZRPCLoopThread.h"
#include "ArborModules/Sockets/ZSocketConnector.h"

// One message on its way to the client's thread, with its reply time-out.
class ZRPCClient::PendingSend : public ZObject {
    Z_DECLARE_CLASS();

public:
    PendingSend(ZDictionary* message, double replyTimeout) : m_message(message), m_replyTimeout(replyTimeout) {}
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<PendingSend*>(this);
        return ZObject::conformsTo(name);
    }
    ZDictionary* message() const { return m_message.get(); }
    double replyTimeout() const { return m_replyTimeout; }

protected:
    ~PendingSend() override = default;

private:
    const ZRef<ZDictionary> m_message;
    const double m_replyTimeout;
};

Z_DEFINE_CLASS_NAME(ZRPCClient);
Z_DEFINE_CLASS_NAME(ZRPCClient::PendingSend);

ZRPCClient::ZRPCClient(ZSocketEndpoint* endpoint, double connectTimeout)
    : m_endpoint(endpoint), m_connectTimeout(connectTimeout) {}

ZRPCClient::~ZRPCClient() = default;

ZRef<ZRPCClient> ZRPCClient::clientWithEndpoint(ZSocketEndpoint* endpoint, double connectTimeout) {
    if (!endpoint)
        return nullptr;
    return ZRef<ZRPCClient>(new ZRPCClient(endpoint, connectTimeout));
}

void* ZRPCClient::conformsTo(ZClassName name) { return ZConformsToChain<ZRPCClient, ZObject>(this, name); }

bool ZRPCClient::isStarted() {
    Lock lock(m_lock);
    return m_runLoop.get() != nullptr;
}

bool ZRPCClient::isConnected() {
    Lock lock(m_lock);
    return m_stream.get() != nullptr;
}

ZRef<ZSocket> ZRPCClient::socket() {
    Lock lock(m_lock);
    return m_stream ? m_stream->socket() : nullptr;
}

// MARK: Starting and stopping

ZResult ZRPCClient::start() {
    std::lock_guard<std::mutex> sending(m_sendLock);  // always taken before m_lock
    Lock lock(m_lock);
    if (m_runLoop)
        return kZOK;
    // Sends queued on an earlier run's loop went with it.
    m_queuedSends = 0;
    // Made once, for every message of every connection.
    if (!m_messageCallback)
        m_messageCallback = ZSelector::createWithMethod(this, &ZRPCClient::messageArrived);
    if (!m_writeCallback)
        m_writeCallback = ZSelector::createWithMethod(this, &ZRPCClient::writeFinished);
    if (!m_directWriteCallback)
        m_directWriteCallback = ZSelector::createWithMethod(this, &ZRPCClient::directWriteFinished);
    return ZRPCStartLoopThread(ZSelector::createWithMethod(this, &ZRPCClient::run), kThreadName, m_runLoop, m_thread);
}

void ZRPCClient::stop() {
    ZRef<ZRunLoop> runLoop;
    ZRef<ZThread> thread;
    {
        Lock lock(m_lock);
        runLoop = std::move(m_runLoop);
        thread = std::move(m_thread);
    }
    if (!runLoop)
        return;
    // The body closes the connection when its loop returns; stopping waits
    // for that, unless this is the body's own thread.
    ZRPCStopLoopThread(runLoop.get(), thread.get());
}

void ZRPCClient::run() {
    ZRef<ZRPCClient> protect(this);
    Lock lock(m_lock);
    const ZRef<ZRunLoop> runLoop = m_runLoop;
    if (!runLoop || ZThread::isCurrentThreadCancelled())
        return;
    ZRPCSetCurrentThreadLoop(runLoop.get());
    if (m_connectTimeout > 0)
        armTimerLocked(m_connectTimeout);
    const ZRef<ZSocketConnector> connector = ZSocketConnector::connector();
    m_connector = connector;
    ZResult result = connector->startAttempt(
        runLoop.get(), m_endpoint.get(), ZSelector::createWithMethod(this, &ZRPCClient::connectFinished));
    lock.unlock();
    if (result != kZErrInProgress)
        connectFinished(connector.get(), result);

    (void)runLoop->run();  // ends when the client stops the loop; nothing to report

    lock.lock();
    connector->cancelAttempt();
    if (m_connector == connector)
        m_connector = nullptr;
    // Only this run's connection: a new start may already have made its own.
    if (m_stream && m_stream->ioStream()->runLoop() == runLoop.get()) {
        ZRef<ZIOPlistStream> stream = std::move(m_stream);
        stream->close();
        if (ZRef<ZSocket> socket = stream->socket())
            socket->close();
    }
    if (!m_runLoop || m_runLoop == runLoop)
        m_timerId = -1;  // the timer went with the loop
    ZRPCSetCurrentThreadLoop(nullptr);
}

// MARK: Connecting

void ZRPCClient::connectFinished(ZSocketConnector* connector, ZResult result) {
    ZRef<ZRPCClient> protect(this);
    ZRef<ZIOPlistStream> stream;
    {
        Lock lock(m_lock);
        if (!connector || connector != m_connector.get() || !m_runLoop)
            return;  // a stopped run's attempt
        cancelTimerLocked();
        if (result.ok()) {
            stream = ZIOPlistStream::streamWithStreams(m_runLoop.get(), connector->inputStream().get(),
                                                       connector->outputStream().get(), kThreadName);
            if (stream) {
                if (ZRef<ZSocket> socket = stream->socket())
                    (void)socket->setNoDelay();  // only latency depends on it
                m_stream = stream;
            } else {
                result = kZErrFail;
            }
        }
    }
    if (result.failed())
        ZLog(kLogTag, this, kZLogDebug, "connect failed: %d", result.code());
    if (stream)
        stream->setDelegate(m_messageCallback);
    connectionObservers.fire(static_cast<MObject*>(this), result);
}

// MARK: Sending

ZResult ZRPCClient::sendMessage(ZDictionary* message, double replyTimeout) {
    // An empty frame is no message: the peer would take it for a broken one.
    if (!message)
        return kZErrInvalidArguments;
    // Held through the write, so that sends from several threads keep the
    // order of their calls; the client's thread takes it only to send.
    std::unique_lock<std::mutex> sending(m_sendLock);
    ZRef<ZRunLoop> runLoop;
    ZRef<ZIOPlistStream> stream;
    {
        Lock lock(m_lock);
        if (!m_runLoop)
            return kZErrFail;
        runLoop = m_runLoop;
        // Queued sends go first; without a connection the queued path logs
        // the message it cannot send, on the client's thread.
        if (m_queuedSends == 0)
            stream = m_stream;
        // Armed before the request can leave, so that its reply finds it.
        // One timer at a time, as for a queued send.
        if (stream && replyTimeout > 0 && m_timerId < 0)
            armTimerLocked(replyTimeout);
    }
    if (stream && sendDirect(runLoop.get(), stream.get(), message))
        return kZOK;
    ZRef<PendingSend> send(new PendingSend(message, replyTimeout));
    ZRef<ZSelector> selector = ZSelector::createWithMethod(this, &ZRPCClient::performSend);
    ZResult queued = runLoop->performSelector(selector->bind(send.get()), /*runNowIfOnMainThread=*/false);
    if (queued.ok())
        ++m_queuedSends;
    return queued;
}

bool ZRPCClient::sendDirect(ZRunLoop* runLoop, ZIOPlistStream* stream, ZDictionary* message) {
    ZResult refusal = kZOK;
    if (!m_frameWriter.write(runLoop, stream, message, m_directWriteCallback, &refusal))
        return false;
    if (refusal.ok())
        return true;
    // Refused: reported on the client's thread, as a failed write is.
    ZRef<ZSelector> report = m_directWriteCallback->bind(refusal);
    if (!report || runLoop->performSelector(report, /*runNowIfOnMainThread=*/false).failed())
        ZLog(kLogTag, this, kZLogDebug, "write failed: %d", refusal.code());
    return true;
}

void ZRPCClient::performSend(PendingSend* send) {
    ZRef<ZRPCClient> protect(this);
    ZRef<ZIOPlistStream> stream;
    {
        Lock lock(m_lock);
        stream = m_stream;
        // One timer at a time: an earlier request still unanswered keeps its
        // own, and any message that arrives stops it.
        if (stream && send && send->replyTimeout() > 0 && m_timerId < 0)
            armTimerLocked(send->replyTimeout());
    }
    if (stream)
        stream->sendMessage(send ? send->message() : nullptr, m_writeCallback);
    else
        ZLog(kLogTag, this, kZLogDebug, "cannot send message, stream is NULL");
    // Counted out only once its bytes are with the socket's output, so that
    // no later message written by its caller's thread overtakes it.
    std::lock_guard<std::mutex> sending(m_sendLock);
    if (m_queuedSends > 0)
        --m_queuedSends;
}

void ZRPCClient::directWriteFinished(ZResult result) {
    if (result.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "write failed: %d", result.code());
        fail(result);
    }
}

void ZRPCClient::writeFinished(ZIOPlistStream* stream, ZResult result) {
    if (result.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "write failed: %d", result.code());
        fail(result);
    }
}

// MARK: Receiving

void ZRPCClient::messageArrived(ZIOPlistStream* stream, ZObject* message, ZResult result) {
    ZRef<ZRPCClient> protect(this);
    {
        Lock lock(m_lock);
        if (!stream || stream != m_stream.get())
            return;
        // Any message counts as the reply.
        cancelTimerLocked();
    }
    if (result.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "read failed: %d", result.code());
        fail(result);
        return;
    }
    ZDictionary* dictionary = ZConformsTo<ZDictionary>(message);
    if (!dictionary) {
        ZLog(kLogTag, this, kZLogDebug, "mailformed message");
        fail(kZErrFail);
        return;
    }
    messageObservers.fire(static_cast<MObject*>(this), static_cast<MObject*>(dictionary));
    Lock lock(m_lock);
    // Unless an observer stopped the client meanwhile.
    if (stream == m_stream.get())
        stream->setDelegate(m_messageCallback);
}

// MARK: Timer and failures

void ZRPCClient::armTimerLocked(double seconds) {
    if (!m_runLoop || m_timerId >= 0)
        return;
    m_timerId = m_runLoop->addTimer(ZSelector::createWithMethod(this, &ZRPCClient::timerFired), seconds,
                                    /*repeats=*/false, kLogTag);
}

void ZRPCClient::cancelTimerLocked() {
    if (m_timerId < 0)
        return;
    if (m_runLoop)
        m_runLoop->removeTimer(m_timerId);
    m_timerId = -1;
}

void ZRPCClient::timerFired(ZRunLoop*, int64_t timerId) {
    ZRef<ZRPCClient> protect(this);
    ZRef<ZSocketConnector> stillConnecting;
    {
        Lock lock(m_lock);
        if (timerId != m_timerId)
            return;  // removed meanwhile
        m_timerId = -1;
        // A connect that outlives its time-out is given up, so that no
        // success follows the failure reported now.
        if (!m_stream)
            stillConnecting = m_connector;
    }
    if (stillConnecting)
        stillConnecting->cancelAttempt();
    ZLog(kLogTag, this, kZLogDebug, "timed out");
    fail(kZErrTimeout);
}

void ZRPCClient::fail(ZResult code) { failureObservers.fire(static_cast<MObject*>(this), code); }
