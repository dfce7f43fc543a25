#include "Service/Cloud/TLHyperProto.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Messaging/ZIOPlistStream.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZHostEndpoint.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Sockets/ZProxyInfo.h"
#include "ArborModules/Sockets/ZProxySettings.h"
#include "ArborModules/Sockets/ZSocketConnector.h"
#include "ArborModules/WebSocket/ZWebSocketClient.h"
#include "ArborModules/WebSocket/ZWebSocketInputStream.h"
#include "ArborModules/WebSocket/ZWebSocketOutputStream.h"
#include "Service/Cloud/TLHyperMessage.h"

Z_DEFINE_CLASS_NAME(TLHyperProto);

namespace {

constexpr const char* kTag = TLHyperProto::kLogTag;
constexpr const char* kStreamTag = "TLHyperProto stream";

ZRef<ZString> S(const char* text) { return ZString::constant(text); }

bool schemeIs(const ZString* scheme, const char* name) {
    return scheme && scheme->compareCString(name, kZStringEncodingUTF8) == 0;
}

// "scheme://host:port".
ZRef<ZString> endpointText(const ZString* scheme, const ZString* host, int32_t port) {
    return ZString::stringWithFormat("%N://%N:%d", scheme, host, port);
}

}  // namespace

ZRef<TLHyperProto> TLHyperProto::create(ZRunLoop* runLoop, const ZArray* tunnels, const ZDictionary* clientInfo,
                                        ZProxySettings* proxySettings) {
    if (!runLoop)
        return nullptr;
    ZRef<ZMutableDictionary> info = clientInfo ? ZRef<ZMutableDictionary>(ZConformsTo<ZMutableDictionary>(clientInfo->mutableCopy()))
                                               : ZMutableDictionary::dictionary();
    if (!info)
        return nullptr;
    return ZRef<TLHyperProto>(new TLHyperProto(runLoop, tunnels, info.get(), proxySettings));
}

TLHyperProto::TLHyperProto(ZRunLoop* runLoop, const ZArray* tunnels, ZMutableDictionary* clientInfo,
                           ZProxySettings* proxySettings)
    : m_runLoop(runLoop), m_tunnels(tunnels), m_clientInfo(clientInfo), m_proxySettings(proxySettings) {}

TLHyperProto::~TLHyperProto() {
    ZLog(kTag, this, kZLogDebug, "~TLHyperProto");
    // Nothing may call back into a connector that is gone.
    dropPendingAttempts();
    closeStreamsExcept(nullptr);
    cancelFailTimer();
}

void* TLHyperProto::conformsTo(ZClassName name) { return ZConformsToChain<TLHyperProto, ZObject>(this, name); }

ZRef<ZArray> TLHyperProto::streams() const {
    ZRef<ZMutableArray> all = ZMutableArray::array();
    for (const Stream& s : m_streams)
        (void)all->addObject(s.stream.get());  // a non-null object; only memory could fail
    return all;
}

int64_t TLHyperProto::indexOfStream(const ZIOPlistStream* stream) const {
    for (size_t i = 0; i < m_streams.size(); ++i)
        if (m_streams[i].stream.get() == stream)
            return static_cast<int64_t>(i);
    return -1;
}

// MARK: Opening the entries

ZResult TLHyperProto::connectTunnel(bool websocketEntriesAllowed) {
    if (m_hasStarted || m_isCancelled)
        return kZErrFail;
    m_hasStarted = true;
    const uint64_t tunnelCount = m_tunnels ? m_tunnels->count() : 0;
    for (uint64_t t = 0; t < tunnelCount; ++t) {
        // The list comes from the gateway: what is not a dictionary with an
        // array of strings is skipped.
        ZDictionary* tunnel = ZConformsTo<ZDictionary>(m_tunnels->objectAtIndexUnretained(t));
        ZRef<ZArray> entries = tunnel ? tunnel->arrayForKey(S("entries").get()) : nullptr;
        for (uint64_t e = 0; entries && e < entries->count(); ++e) {
            if (ZString* text = ZConformsTo<ZString>(entries->objectAtIndexUnretained(e)))
                (void)startEntry(text, websocketEntriesAllowed);
            else
                ZLog(kTag, this, kZLogDebug, "tunnel entry is no string, skipped");
        }
    }
    if (m_pendingConnectors.empty() && m_pendingWebSockets.empty())
        return kZErrFail;
    m_failTimer = m_runLoop->addTimer(ZSelector::createWithMethod(this, &TLHyperProto::failTimerFired), kFailSeconds,
                                      /*repeats=*/false, kFailTimerName);
    return kZOK;
}

bool TLHyperProto::startEntry(const ZString* text, bool websocketEntriesAllowed) {
    ZRef<ZURL> url = ZURL::URLWithString(text);
    ZRef<ZString> scheme = url ? url->scheme() : nullptr;
    if (!scheme) {
        ZLog(kTag, this, kZLogDebug, "tunnel entry %N does not parse, skipped", text);
        return false;
    }
    ZRef<ZProxyInfo> proxy = m_proxySettings ? m_proxySettings->proxyForScheme(scheme.get()) : nullptr;
    if (proxy)
        ZLog(kTag, this, kZLogDebug, "Using proxy for url %N", url.get());

    if (schemeIs(scheme.get(), "tcp")) {
        ZRef<ZString> host = url->host();
        ZRef<ZNumber> port = url->port();
        if (!host || !port || port->intValue() <= 0 || port->intValue() > 65535) {
            ZLog(kTag, this, kZLogDebug, "tcp entry %N without host or port, skipped", url.get());
            return false;
        }
        ZRef<ZSocketConnector> connector = ZSocketConnector::connector();
        connector->setProxy(proxy.get());
        ZLog(kTag, this, kZLogInfo, "connecting to tunnel: %N", url->absoluteString().get());
        const ZResult r = connector->connectAsync(m_runLoop.get(), host.get(), port->intValue(),
                                                  ZSelector::createWithMethod(this, &TLHyperProto::didConnect), nullptr);
        if (r.failed()) {
            ZLog(kTag, this, kZLogDebug, "bad connect %d", r.code());
            return false;
        }
        PendingConnector pending;
        pending.connector = connector;
        pending.url = endpointText(S("tcp").get(), host.get(), port->intValue());
        if (proxy && proxy->host())
            pending.proxyURL = endpointText(proxy->scheme() ? proxy->scheme() : S("").get(), proxy->host(), proxy->port());
        m_pendingConnectors.push_back(std::move(pending));
        return true;
    }
    if (websocketEntriesAllowed && (schemeIs(scheme.get(), "wss") || schemeIs(scheme.get(), "ws"))) {
        ZLog(kTag, this, kZLogDebug, "wsurl %N", url->absoluteString().get());
        ZRef<ZWebSocketClient> client = ZCreateInstance<ZWebSocketClient>();
        if (!client) {
            ZLog(kTag, this, kZLogDebug, "no websocket client, %N skipped", url.get());
            return false;
        }
        client->setProxy(proxy.get());
        ZLog(kTag, this, kZLogDebug, "connecting to tunnel: %N", url.get());
        const ZResult r = client->connectAsync(m_runLoop.get(), url.get(),
                                               ZSelector::createWithMethod(this, &TLHyperProto::didConnectWS));
        if (r.failed())
            return false;
        m_pendingWebSockets.push_back(std::move(client));
        return true;
    }
    return false;
}

void TLHyperProto::didConnect(ZSocketConnector* connector, ZResult result) {
    ZRef<TLHyperProto> protect(this);
    // A completion after the attempts were dropped is ignored.
    auto it = m_pendingConnectors.begin();
    while (it != m_pendingConnectors.end() && it->connector.get() != connector)
        ++it;
    if (m_isCancelled || it == m_pendingConnectors.end())
        return;
    PendingConnector pending = std::move(*it);
    m_pendingConnectors.erase(it);
    ZLog(kTag, this, kZLogDebug, "didConnect %N result %d", pending.url.get(), result.code());
    if (result.failed()) {
        ZLog(kTag, this, kZLogInfo, "didConnect runloop error");
        checkShouldFail();
        return;
    }
    ZRef<ZMutableDictionary> info = ZMutableDictionary::dictionary();
    (void)info->setObjectForKey(pending.url.get(), S("url").get());  // non-null key and value
    if (pending.proxyURL)
        (void)info->setObjectForKey(pending.proxyURL.get(), S("proxy_url").get());
    sendClientInfo(info.get(), connector->inputStream().get(), connector->outputStream().get());
}

void TLHyperProto::didConnectWS(ZWebSocketClient* client, ZResult result) {
    ZRef<TLHyperProto> protect(this);
    auto it = m_pendingWebSockets.begin();
    while (it != m_pendingWebSockets.end() && it->get() != client)
        ++it;
    if (m_isCancelled || it == m_pendingWebSockets.end())
        return;
    ZRef<ZWebSocketClient> kept = std::move(*it);
    m_pendingWebSockets.erase(it);
    ZRef<ZURL> url = client->url();
    ZRef<ZString> urlText = url ? url->absoluteString() : S("");
    ZLog(kTag, this, kZLogDebug, "didConnectWS %N result %d", urlText.get(), result.code());
    if (result.code() != 0) {
        ZLog(kTag, this, kZLogDebug, "didConnectWS error %d", result.code());
        checkShouldFail();
        return;
    }
    ZRef<ZMutableDictionary> info = ZMutableDictionary::dictionary();
    (void)info->setObjectForKey(urlText.get(), S("url").get());  // non-null key and value
    ZRef<ZWebSocketInputStream> input = client->inputStream();
    ZRef<ZWebSocketOutputStream> output = client->outputStream();
    sendClientInfo(info.get(), input.get(), output.get());
}

void TLHyperProto::sendClientInfo(ZDictionary* info, ZInputStream* input, ZOutputStream* output) {
    // The first entry that connects ends the time limit for good.
    cancelFailTimer();
    ZRef<ZIOPlistStream> stream = input && output ? ZIOPlistStream::streamWithStreams(m_runLoop.get(), input, output, kStreamTag)
                                                  : nullptr;
    if (!stream) {
        ZLog(kTag, this, kZLogInfo, "no message stream over the connected entry");
        checkShouldFail();
        return;
    }
    ZRef<ZMutableDictionary> fields = ZRef<ZMutableDictionary>(ZConformsTo<ZMutableDictionary>(m_clientInfo->mutableCopy()));
    MStreamSocketInfo* socketInfo = ZConformsTo<MStreamSocketInfo>(input);
    ZRef<ZSocket> socket = socketInfo ? socketInfo->socket() : nullptr;
    ZRef<ZSocketEndpoint> local = socket ? socket->localEndpoint() : nullptr;
    if (fields && local && local->address()) {
        (void)fields->setObjectForKey(local->address()->stringValue().get(), S("internal_ip").get());
        (void)fields->setIntegerForKey(local->port(), S("internal_port").get());
    }
    ZRef<TLHyperMessage> message = TLHyperMessage::requestWithName(S("clientinfo").get(), fields.get());
    ZRef<ZDictionary> dictionary = message ? message->dictionary() : nullptr;
    // Listed before the write: a write refused at once reports at once.
    m_streams.push_back({stream, ZRef<ZDictionary>(info), ZRef<ZInputStream>(input), ZRef<ZOutputStream>(output)});
    stream->sendMessage(dictionary.get(), ZSelector::createWithMethod(this, &TLHyperProto::didWriteMessage));
    if (indexOfStream(stream.get()) >= 0)
        stream->setDelegate(ZSelector::createWithMethod(this, &TLHyperProto::didReadMessage));
}

// MARK: Messages

void TLHyperProto::readMessage(ZIOPlistStream* stream) {
    ZIOPlistStream* target = stream ? stream : m_mainStream.get();
    if (m_isCancelled || !target || indexOfStream(target) < 0)
        return;
    target->setDelegate(ZSelector::createWithMethod(this, &TLHyperProto::didReadMessage));
}

void TLHyperProto::sendMessage(TLHyperMessage* message, ZIOPlistStream* stream) {
    ZRef<ZIOPlistStream> target = stream ? ZRef<ZIOPlistStream>(stream) : m_mainStream;
    if (m_isCancelled || !target || !message || indexOfStream(target.get()) < 0)
        return;
    m_pendingMessage.reset(message);
    ZRef<ZDictionary> dictionary = message->dictionary();
    target->sendMessage(dictionary.get(), ZSelector::createWithMethod(this, &TLHyperProto::didWriteMessage));
}

void TLHyperProto::didReadMessage(ZIOPlistStream* stream, ZObject* object, ZResult result) {
    ZRef<TLHyperProto> protect(this);
    if (m_isCancelled || indexOfStream(stream) < 0)
        return;
    if (result.code() != 0) {
        if (m_mainStream) {
            ZLog(kTag, this, kZLogDebug, "main stream %p selected, didread on %p %d result, failing", m_mainStream.get(), stream,
                 result.code());
            fail(result);
        } else {
            ZLog(kTag, this, kZLogDebug, "fail result to read msg");
            dropStream(stream);
            checkShouldFail();
        }
        return;
    }
    ZDictionary* dictionary = ZConformsTo<ZDictionary>(object);
    ZRef<TLHyperMessage> message = dictionary ? TLHyperMessage::fromDictionary(dictionary) : nullptr;
    if (!message) {
        ZLog(kTag, this, kZLogDebug, "bad message format, failing");
        fail(kZErrFail);
        return;
    }
    ZRef<ZIOPlistStream> keptStream(stream);
    readObservers.fire(static_cast<MObject*>(this), static_cast<MObject*>(message.get()),
                       static_cast<MObject*>(stream));
}

void TLHyperProto::didWriteMessage(ZIOPlistStream* stream, ZResult result) {
    ZRef<TLHyperProto> protect(this);
    if (m_isCancelled || indexOfStream(stream) < 0)
        return;
    if (result.code() != 0) {
        if (m_mainStream) {
            ZLog(kTag, this, kZLogDebug, "main stream selected, didwrite %d result, failing", result.code());
            fail(result);
        } else {
            dropStream(stream);
            checkShouldFail();
        }
        return;
    }
    if (!m_mainStream)
        return;  // a "clientinfo" write
    ZRef<TLHyperMessage> message = std::move(m_pendingMessage);
    ZRef<ZIOPlistStream> keptStream(stream);
    writeObservers.fire(static_cast<MObject*>(this), static_cast<MObject*>(message.get()),
                        static_cast<MObject*>(stream));
}

// MARK: Choosing and ending

ZRef<ZDictionary> TLHyperProto::selectMainStream(ZIOPlistStream* stream) {
    if (m_mainStream)
        return nullptr;
    const int64_t index = indexOfStream(stream);
    if (!stream || index < 0)
        return nullptr;
    ZRef<ZSocket> socket = stream->socket();
    ZRef<ZSocketEndpoint> remote = socket ? socket->remoteEndpoint() : nullptr;
    ZLog(kTag, this, kZLogInfo, "tunnel main stream selected: [%s].",
         remote && remote->description() ? remote->description()->UTF8String() : "(null)");
    m_mainStream.reset(stream);
    ZRef<ZDictionary> info = m_streams[static_cast<size_t>(index)].info;
    dropPendingAttempts();
    closeStreamsExcept(stream);
    return info;
}

ZRef<ZArray> TLHyperProto::udpEndpoints() {
    ZRef<ZMutableArray> endpoints = ZMutableArray::array();
    const uint64_t tunnelCount = m_tunnels ? m_tunnels->count() : 0;
    for (uint64_t t = 0; t < tunnelCount; ++t) {
        ZDictionary* tunnel = ZConformsTo<ZDictionary>(m_tunnels->objectAtIndexUnretained(t));
        ZRef<ZArray> entries = tunnel ? tunnel->arrayForKey(S("entries").get()) : nullptr;
        for (uint64_t e = 0; entries && e < entries->count(); ++e) {
            ZString* text = ZConformsTo<ZString>(entries->objectAtIndexUnretained(e));
            ZRef<ZURL> url = text ? ZURL::URLWithString(text) : nullptr;
            if (!url || !schemeIs(url->scheme().get(), "udp") || !url->host() || !url->port())
                continue;
            ZRef<ZHostEndpoint> endpoint = ZHostEndpoint::endpointWithHost(url->host().get(), url->port()->intValue());
            if (endpoint)
                (void)endpoints->addObject(endpoint.get());  // a non-null object; only memory could fail
        }
    }
    return endpoints;
}

void TLHyperProto::cancel() {
    ZLog(kTag, this, kZLogDebug, "cancel");
    m_isCancelled = true;
    dropPendingAttempts();
    closeStreamsExcept(nullptr);
    cancelFailTimer();
}

void TLHyperProto::dropPendingAttempts() {
    // Moved out first: a cancelled attempt may not call back, but the lists
    // must not change under the loop if one did.
    std::vector<PendingConnector> connectors = std::move(m_pendingConnectors);
    std::vector<ZRef<ZWebSocketClient>> clients = std::move(m_pendingWebSockets);
    m_pendingConnectors.clear();
    m_pendingWebSockets.clear();
    m_arePendingAttemptsDropped = true;
    for (PendingConnector& pending : connectors)
        pending.connector->cancelAttempt();
    for (ZRef<ZWebSocketClient>& client : clients)
        client->close();
}

void TLHyperProto::closeStreamsExcept(ZIOPlistStream* kept) {
    std::vector<Stream> closing;
    std::vector<Stream> keeping;
    for (Stream& s : m_streams)
        (s.stream.get() == kept ? keeping : closing).push_back(std::move(s));
    m_streams = std::move(keeping);
    for (Stream& s : closing)
        closeStream(s);
}

void TLHyperProto::closeStream(Stream& stream) {
    // The message stream only stops reading and writing: the transport under
    // it is ended here, so that the gateway sees the entry go.
    ZRef<ZSocket> socket = stream.stream->socket();
    stream.stream->close();
    stream.input->cancel();
    stream.output->cancel();
    if (socket)
        socket->close();
}

void TLHyperProto::dropStream(ZIOPlistStream* stream) {
    const int64_t index = indexOfStream(stream);
    if (index < 0)
        return;
    Stream dropped = std::move(m_streams[static_cast<size_t>(index)]);
    m_streams.erase(m_streams.begin() + index);
    closeStream(dropped);
}

void TLHyperProto::checkShouldFail() {
    ZLog(kTag, this, kZLogDebug, "check should fail");
    if (m_pendingConnectors.empty() && m_pendingWebSockets.empty() && m_streams.empty()) {
        ZLog(kTag, this, kZLogInfo, "no sockets, no streams, failing");
        fail(kTLHyperErrNoTunnels);
    }
}

void TLHyperProto::failTimerFired() {
    ZLog(kTag, this, kZLogDebug, "failing by timer");
    m_failTimer = -1;
    fail(kZErrTimeout);
}

void TLHyperProto::cancelFailTimer() {
    if (m_failTimer < 0)
        return;
    m_runLoop->removeTimer(m_failTimer);
    m_failTimer = -1;
}

void TLHyperProto::fail(ZResult code) {
    if (m_isCancelled)
        return;
    // An observer may drop the last outside reference.
    ZRef<TLHyperProto> protect(this);
    failureObservers.fire(static_cast<MObject*>(this), code);
}
