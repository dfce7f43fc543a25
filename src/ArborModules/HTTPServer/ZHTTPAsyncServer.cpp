#include "ArborModules/HTTPServer/ZHTTPAsyncServer.h"

#include <cstring>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Crypto/ZBase64.h"
#include "ArborFoundation/Crypto/ZSHA.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZPendingConnectionLimit.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZMonotonicClock.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/ZHTTPHeader.h"
#include "ArborModules/HTTPProto/ZHTTPMessageInputStream.h"
#include "ArborModules/HTTPProto/ZHTTPRequest.h"
#include "ArborModules/HTTPProto/ZHTTPResponse.h"
#include "ArborModules/HTTPServer/ZHTTPAsyncServerConnection.h"
#include "ArborModules/WebSocket/ZWebSocketInputStream.h"
#include "ArborModules/WebSocket/ZWebSocketOutputStream.h"

Z_DEFINE_CLASS_NAME(ZHTTPAsyncServer);

namespace {

constexpr const char* kTag = "HTTPServer";

const char* textOf(const ZString* text) {
    const char* utf8 = text ? text->UTF8String() : nullptr;
    return utf8 ? utf8 : "NULL";
}

const char* textOf(const ZRef<ZString>& text) { return textOf(text.get()); }

}  // namespace

ZRef<ZHTTPAsyncServer> ZHTTPAsyncServer::initWithListeners(ZArray* listeners) {
    ZRef<ZHTTPAsyncServer> server(new ZHTTPAsyncServer);
    server->m_listeners = listeners ? ZMutableArray::arrayWithArray(listeners) : ZMutableArray::array();
    server->m_connections = ZMutableArray::array();
    if (!server->m_listeners || !server->m_connections)
        return nullptr;
    return server;
}

ZHTTPAsyncServer::~ZHTTPAsyncServer() {
    // The connections still open go with the server; their input streams
    // must not call back into it.
    for (uint64_t i = 0; i < m_connections->count(); ++i) {
        if (auto* connection = ZConformsTo<ZHTTPAsyncServerConnection>(m_connections->objectAtIndexUnretained(i)))
            connection->close(this);
    }
}

void* ZHTTPAsyncServer::conformsTo(ZClassName name) { return ZConformsToChain<ZHTTPAsyncServer, ZObject>(this, name); }

int64_t ZHTTPAsyncServer::now() const { return m_clock ? m_clock() : ZMonotonicMicroseconds(); }

uint64_t ZHTTPAsyncServer::connectionCount() const { return m_connections->count(); }

void ZHTTPAsyncServer::addWebSocketHandler(ZRef<ZSelector> handler) {
    if (handler)
        m_webSocketHandlers.push_back(std::move(handler));
}

int64_t ZHTTPAsyncServer::start(ZRunLoop* runLoop) {
    m_runLoop.reset(runLoop);
    uint64_t armed = 0;
    for (uint64_t i = 0; i < m_listeners->count(); ++i) {
        auto* listener = ZConformsTo<ZServerSocket>(m_listeners->objectAtIndexUnretained(i));
        if (!listener)
            continue;
        const ZResult r = listener->startAccepting(runLoop, ZSelector::createWithMethod(this, &ZHTTPAsyncServer::acceptHTTP),
                                                   "ZHTTPAsyncServer");
        if (r.ok())
            ++armed;
    }
    if (armed == 0)
        ZLog(kTag, this, kZLogDebug, "no server sockets");
    m_sweepTimer = runLoop->addTimer(ZSelector::createWithMethod(this, &ZHTTPAsyncServer::sweepTimerFired),
                                     kSweepInterval, /*repeats=*/true, "HTTPServAsync");
    return m_sweepTimer;
}

void ZHTTPAsyncServer::stop() {
    if (m_sweepTimer >= 0 && m_runLoop)
        m_runLoop->removeTimer(m_sweepTimer);
    m_sweepTimer = -1;
    for (uint64_t i = 0; i < m_listeners->count(); ++i) {
        if (auto* listener = ZConformsTo<ZServerSocket>(m_listeners->objectAtIndexUnretained(i)))
            listener->stopAccepting();
    }
}

void ZHTTPAsyncServer::acceptHTTP(ZServerSocket* listener, ZResult result, ZServerSocket* socket) {
    // Keep the listener while the connection is handled and it is re-armed.
    ZRef<ZServerSocket> kept(listener);
    handleNewConnection(listener, result, socket);
    if (!listener || !m_runLoop)
        return;
    // Armed again after every event, successful or not.
    const ZResult r = listener->startAccepting(
        m_runLoop.get(), ZSelector::createWithMethod(this, &ZHTTPAsyncServer::acceptHTTP), "ZHTTPAsyncServer HTTP");
    if (r.failed())
        ZLog(kTag, this, kZLogInfo, "failed wait accept on http socket %N", listener);
}

void ZHTTPAsyncServer::handleNewConnection(ZServerSocket* listener, ZResult result, ZServerSocket* socket) {
    if (result.failed() || !socket) {
        ZLog(kTag, this, kZLogInfo, "failed wait accept on http socket %N", listener);
        return;
    }
    ZRef<ZServerSocket> accepted(socket);
    ZRef<ZSocketEndpoint> peer = socket->remoteEndpoint();
    ZRef<ZString> peerAddress = peer ? peer->address()->description() : ZString::constant("unknown");
    ZLog(kTag, this, kZLogDebug, "new %s connection from %N", "http", peer.get());

    // Connections that have not upgraded yet are bounded, in all and per
    // peer address: a client holding sockets open cannot use up descriptors.
    std::vector<const ZObject*> pending;
    for (uint64_t i = 0; i < m_connections->count(); ++i) {
        auto* other = ZConformsTo<ZHTTPAsyncServerConnection>(m_connections->objectAtIndexUnretained(i));
        pending.push_back(other ? other->peerAddress() : nullptr);
    }
    const ZPendingConnectionLimit::Decision decision =
        ZPendingConnectionLimit(kMaximumPendingConnections, kMaximumPendingPerAddress).decide(pending, peerAddress.get());
    if (decision.verdict != ZPendingConnectionLimit::kAdmit) {
        ZLog(kTag, this, kZLogInfo, "too many pending connections (%llu, %llu from %s), closing",
             static_cast<unsigned long long>(decision.inAll), static_cast<unsigned long long>(decision.fromAddress),
             textOf(peerAddress));
        socket->close();
        return;
    }

    if (socket->setKeepAlive(true).failed())
        ZLog(kTag, this, kZLogDebug, "failed to set tcp keepalive");
    ZRef<ZSocketInputStream> socketInput = ZSocketInputStream::streamWithSocket(socket);
    ZRef<ZSocketOutputStream> socketOutput = ZSocketOutputStream::streamWithSocket(socket);
    ZRef<ZHTTPMessageInputStream> input =
        socketInput ? ZHTTPMessageInputStream::initWithStream(socketInput.get(), /*parseRequests=*/true) : nullptr;
    if (!input || !socketOutput) {
        socket->close();
        return;
    }
    input->headCallbacks().add(ZSelector::createWithMethod(this, &ZHTTPAsyncServer::readRequest));
    input->messageCallbacks().add(ZSelector::createWithMethod(this, &ZHTTPAsyncServer::bodyRead));
    // Last activity starts at accept, so a sweep right after cannot cut a
    // client off in the middle of its head.
    ZRef<ZHTTPAsyncServerConnection> connection =
        ZHTTPAsyncServerConnection::create(input.get(), socketOutput.get(), socket, peerAddress.get(), now());
    if (m_connections->addObject(connection.get()).failed()) {
        connection->close(this);
        return;
    }
    readNextRequest(connection.get());
}

void ZHTTPAsyncServer::readNextRequest(ZHTTPAsyncServerConnection* connection) {
    connection->input()->readMessage(m_runLoop.get());
}

ZRef<ZHTTPAsyncServerConnection> ZHTTPAsyncServer::connectionForInput(const ZHTTPMessageInputStream* input) const {
    for (uint64_t i = 0; i < m_connections->count(); ++i) {
        auto* connection = ZConformsTo<ZHTTPAsyncServerConnection>(m_connections->objectAtIndexUnretained(i));
        if (connection && connection->input() == input)
            return ZRef<ZHTTPAsyncServerConnection>(connection);
    }
    return nullptr;
}

void ZHTTPAsyncServer::dropConnection(ZHTTPAsyncServerConnection* connection) {
    ZRef<ZHTTPAsyncServerConnection> kept(connection);
    for (uint64_t i = 0; i < m_connections->count(); ++i) {
        if (m_connections->objectAtIndexUnretained(i) == connection) {
            (void)m_connections->removeObjectAtIndex(i);  // the index was just found; nothing can fail
            break;
        }
    }
    connection->close(this);
}

void ZHTTPAsyncServer::readRequest(ZHTTPMessageInputStream* input, ZResult result) {
    ZRef<ZHTTPAsyncServerConnection> connection = connectionForInput(input);
    if (!connection)
        return;
    if (result.failed()) {
        ZLog(kTag, this, kZLogDebug, result == ZResult(kZErrEOF) ? "EOF from client, closing" : "read fail, dropping");
        dropConnection(connection.get());
        return;
    }
    ZRef<ZHTTPRequest> request = input->request();
    if (!request || !request->URL()) {
        // No answer and no further read; the sweep removes the connection.
        ZLog(kTag, this, kZLogDebug, "bad or empty request");
        return;
    }
    const int64_t length = request->header()->contentLength();
    if (length > kMaximumBody) {
        ZLog(kTag, this, kZLogDebug, "content length is too big, dropping");
        dropConnection(connection.get());
        return;
    }
    if (length <= 0) {
        ZLog(kTag, this, kZLogDebug, "http %N %N", request->method().get(), request->URL().get());
        connection->setLastActivity(now());
        handleRequest(connection.get(), request.get());
        return;
    }
    readNextRequest(connection.get());
}

void ZHTTPAsyncServer::bodyRead(ZHTTPMessageInputStream* input, ZResult result) {
    ZRef<ZHTTPAsyncServerConnection> connection = connectionForInput(input);
    if (!connection)
        return;
    ZRef<ZHTTPRequest> request = result.ok() ? input->request() : nullptr;
    if (!request) {
        ZLog(kTag, this, kZLogDebug, "read fail, dropping");
        dropConnection(connection.get());
        return;
    }
    ZLog(kTag, this, kZLogDebug, "http %N %N, got body", request->method().get(), request->URL().get());
    connection->setLastActivity(now());
    handleRequest(connection.get(), request.get());
}

void ZHTTPAsyncServer::handleRequest(ZHTTPAsyncServerConnection* connection, ZHTTPRequest* request) {
    if (!m_webSocketHandlers.empty() && upgradeToWebSocket(connection, request))
        return;
    ZLog(kTag, this, kZLogDebug, "no http handler set, ignoring");
    dropConnection(connection);
}

ZRef<ZString> ZHTTPAsyncServer::acceptValueForKey(const ZString* key) {
    const char* keyText = key ? key->UTF8String() : nullptr;
    if (!keyText)
        return nullptr;
    std::string joined = std::string(keyText) + kWebSocketGUID;
    ZRef<ZData> bytes = ZData::dataWithBytes(joined.data(), joined.size());
    ZRef<ZMutableData> digest = bytes ? ZSHA::digestSHA1(bytes.get()) : nullptr;
    return digest ? ZBase64::encode(digest.get()) : nullptr;
}

bool ZHTTPAsyncServer::upgradeToWebSocket(ZHTTPAsyncServerConnection* connection, ZHTTPRequest* request) {
    ZHTTPHeader* header = request->header();
    ZRef<ZString> upgrade = header->valueForName("upgrade");
    ZRef<ZString> key = header->valueForName("sec-websocket-key");
    ZRef<ZString> versionText = header->valueForName("sec-websocket-version");
    int32_t version = 0;
    const bool hasVersion = versionText && versionText->parseInt(&version, 10).ok();
    // The Connection field is not examined.
    if (!upgrade || upgrade->lowercaseString()->compareCString("websocket", kZStringEncodingUTF8) != 0 || !key ||
        !hasVersion || version < 13)
        return false;
    ZRef<ZString> accept = acceptValueForKey(key.get());
    if (!accept || !connection->writer())
        return false;
    // Any origin is accepted (browser viewers send theirs); it is logged.
    ZRef<ZString> origin = header->valueForName("origin");
    ZLog(kTag, this, kZLogDebug, "websocket upgrade from origin %s", textOf(origin));

    ZRef<ZHTTPResponse> response = ZHTTPResponse::responseWithStatusCode(101, nullptr, nullptr, nullptr);
    if (!response)
        return false;
    response->header()->setValue("Connection", ZString::constant("Upgrade").get());
    response->header()->setValue("Upgrade", ZString::constant("websocket").get());
    response->header()->setValue("Sec-WebSocket-Accept", accept.get());
    ZRef<ZData> bytes = response->serializedData();
    if (!bytes)
        return false;
    ZRef<ZSelector> written = ZSelector::createWithMethod(this, &ZHTTPAsyncServer::webSocketHandshakeWritten);
    written = written ? written->bind(ZSelectorArg(connection)) : nullptr;
    if (!written)
        return false;
    const ZResult r = connection->writer()->writeAsync(m_runLoop.get(), bytes->bytes(), bytes->length(), std::move(written));
    if (r.failed()) {
        ZLog(kTag, this, kZLogDebug, "failed to write ws, dropping connection");
        dropConnection(connection);
    }
    return true;
}

void ZHTTPAsyncServer::webSocketHandshakeWritten(ZHTTPAsyncServerConnection* connection, ZResult result) {
    ZRef<ZHTTPAsyncServerConnection> kept(connection);
    if (result.failed()) {
        ZLog(kTag, this, kZLogDebug, "failed to write ws, dropping connection");
        dropConnection(connection);
        return;
    }
    // The websocket input reads through the message stream, so bytes the
    // client sent right after its request are not lost.
    ZRef<ZWebSocketInputStream> input = ZWebSocketInputStream::streamWithStream(connection->input());
    ZRef<ZWebSocketOutputStream> output =
        ZWebSocketOutputStream::streamWithStream(connection->output(), /*isMasking=*/false);
    ZRef<ZHTTPRequest> request = connection->input()->request();
    if (!input || !output || !request) {
        dropConnection(connection);
        return;
    }
    // From here on the handlers own the connection.
    for (uint64_t i = 0; i < m_connections->count(); ++i) {
        if (m_connections->objectAtIndexUnretained(i) == connection) {
            (void)m_connections->removeObjectAtIndex(i);  // the index was just found; nothing can fail
            break;
        }
    }
    connection->detach(this);
    // A copy: a handler may add handlers or release the server.
    const std::vector<ZRef<ZSelector>> handlers = m_webSocketHandlers;
    ZRef<ZHTTPAsyncServer> self(this);
    for (const ZRef<ZSelector>& handler : handlers)
        (void)handler->perform(this, request, input, output);  // handlers answer nothing
}

void ZHTTPAsyncServer::sweepTimerFired(ZRunLoop* loop, int64_t timerId) { sweepIdleConnections(); }

void ZHTTPAsyncServer::sweepIdleConnections() {
    const int64_t current = now();
    uint64_t i = 0;
    while (i < m_connections->count()) {
        auto* connection = ZConformsTo<ZHTTPAsyncServerConnection>(m_connections->objectAtIndexUnretained(i));
        if (connection && current - connection->lastActivity() > kIdleLimitMicroseconds) {
            ZLog(kTag, this, kZLogDebug, "dropping old connection");
            ZRef<ZHTTPAsyncServerConnection> kept(connection);
            (void)m_connections->removeObjectAtIndex(i);  // i is within the count; nothing can fail
            connection->close(this);
            continue;
        }
        ++i;
    }
}
