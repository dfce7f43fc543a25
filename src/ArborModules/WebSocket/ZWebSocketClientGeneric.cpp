#include "ArborModules/WebSocket/ZWebSocketClientGeneric.h"

#include <string>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Crypto/ZBase64.h"
#include "ArborFoundation/Crypto/ZRandomStream.h"
#include "ArborFoundation/Crypto/ZSHA.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZHostEndpoint.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/ZHTTPHeader.h"
#include "ArborModules/HTTPProto/ZHTTPMessage.h"
#include "ArborModules/HTTPProto/ZHTTPMessageInputStream.h"
#include "ArborModules/HTTPProto/ZHTTPRequest.h"
#include "ArborModules/HTTPProto/ZHTTPResponse.h"
#include "ArborModules/SSLStream/ZSSLStream.h"
#include "ArborModules/Sockets/ZProxyInfo.h"
#include "ArborModules/Sockets/ZSocketConnector.h"
#include "ArborModules/WebSocket/ZWebSocketInputStream.h"
#include "ArborModules/WebSocket/ZWebSocketOutputStream.h"

Z_DEFINE_CLASS_NAME(ZWebSocketClientGeneric);
Z_REGISTER_IMPLEMENTATION(ZWebSocketClientGeneric, ZWebSocketClient, &ZWebSocketClientGeneric::create, 1);

namespace {

// Appended to the key before hashing, for the accept value.
constexpr char kAcceptGUID[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// Random bytes behind the key: 64 give 88 base64 characters.
constexpr size_t kKeyBytes = 64;

const char* textOf(const ZString* text) { return text && text->UTF8String() ? text->UTF8String() : ""; }

// The whole field value, lower-cased, equals the expected text.
bool fieldEquals(ZHTTPHeader* header, const char* name, const char* expected) {
    ZRef<ZString> value = header ? header->valueForName(name) : nullptr;
    return value && value->lowercaseString()->compareCString(expected, kZStringEncodingUTF8) == 0;
}

// Host and explicit port of a URL; false when either is missing (a scheme's
// default port does not count).
bool hostAndPort(ZURL* url, ZRef<ZString>& host, int32_t& port) {
    if (!url || !url->host() || !url->port() || !url->hasExplicitPort())
        return false;
    host = url->host();
    port = url->port()->intValue();
    return port > 0 && port <= 65535;
}

}  // namespace

ZRef<ZObject> ZWebSocketClientGeneric::create() {
    ZRef<ZRandomStream> random = ZRandomStream::create();
    if (!random)
        return nullptr;
    uint8_t bytes[kKeyBytes];
    uint64_t got = 0;
    if (random->read(bytes, sizeof bytes, got).failed() || got != sizeof bytes)
        return nullptr;
    ZRef<ZString> key = ZBase64::encode(ZData::dataWithBytes(bytes, sizeof bytes).get());
    if (!key)
        return nullptr;
    return ZRef<ZObject>(new ZWebSocketClientGeneric(std::move(key)));
}

ZWebSocketClientGeneric::ZWebSocketClientGeneric(ZRef<ZString> key) : m_key(std::move(key)) {}

ZWebSocketClientGeneric::~ZWebSocketClientGeneric() = default;

void* ZWebSocketClientGeneric::conformsTo(ZClassName name) {
    return ZConformsToChain<ZWebSocketClientGeneric, ZWebSocketClient>(this, name);
}

ZRef<ZString> ZWebSocketClientGeneric::key() { return m_key; }

void ZWebSocketClientGeneric::setProxy(ZProxyInfo* proxy) {
    Lock lock(m_lock);
    m_proxy.reset(proxy);
}

void ZWebSocketClientGeneric::setExtraHeaders(ZDictionary* headers) {
    Lock lock(m_lock);
    m_extraHeaders.reset(headers);
}

void ZWebSocketClientGeneric::setTLSOptions(uint64_t options) {
    Lock lock(m_lock);
    m_tlsOptions = options;
}

ZRef<ZURL> ZWebSocketClientGeneric::url() {
    Lock lock(m_lock);
    return m_url;
}

ZRef<ZWebSocketInputStream> ZWebSocketClientGeneric::inputStream() {
    Lock lock(m_lock);
    return m_inputStream;
}

ZRef<ZWebSocketOutputStream> ZWebSocketClientGeneric::outputStream() {
    Lock lock(m_lock);
    return m_outputStream;
}

void ZWebSocketClientGeneric::cancel() {
    ZRef<ZWebSocketInputStream> input;
    {
        Lock lock(m_lock);
        input = m_inputStream;
    }
    if (input)
        input->cancel();
}

// MARK: Handshake texts

ZRef<ZData> ZWebSocketClientGeneric::requestDataLocked() {
    ZRef<ZMutableHTTPRequest> request = ZHTTPRequest::requestWithURL(m_url.get());
    if (!request)
        return nullptr;
    ZHTTPHeader* header = request->header();
    header->setValue("Upgrade", ZString::constant("websocket").get());
    header->setValue("Sec-WebSocket-Key", m_key.get());
    header->setValue("Sec-WebSocket-Version", ZString::constant("13").get());
    header->setValue("Connection", ZString::constant("Upgrade").get());
    if (m_extraHeaders) {
        ZDictionaryIterator entries(m_extraHeaders.get(), /*keys=*/true);
        ZRef<ZObject> value;
        while (ZRef<ZObject> name = entries.nextPair(value)) {
            ZString* nameText = ZConformsTo<ZString>(name);
            ZString* valueText = ZConformsTo<ZString>(value);
            if (nameText && valueText)
                header->setValue(nameText, valueText);
        }
    }
    return request->serializedData(/*viaProxy=*/false);
}

ZResult ZWebSocketClientGeneric::checkResponse(ZHTTPResponse* response, const ZString* key, const MObject* logObject) {
    if (!response)
        return kZErrFail;
    ZHTTPHeader* header = response->header();
    if (response->statusCode() != 101)
        return kZErrFail;
    ZRef<ZString> accept = header ? header->valueForName("sec-websocket-accept") : nullptr;
    if (!fieldEquals(header, "connection", "upgrade") || !fieldEquals(header, "upgrade", "websocket") || !accept) {
        ZLog(kLogTag, logObject, kZLogDebug, "web socket response fail");
        return kZErrFail;
    }
    const std::string joined = std::string(textOf(key)) + kAcceptGUID;
    ZRef<ZMutableData> expected = ZSHA::digestSHA1(ZData::dataWithBytes(joined.data(), joined.size()).get());
    ZRef<ZMutableData> given = ZBase64::decode(accept.get());
    if (!expected || !given || !expected->isEqual(given.get())) {
        ZLog(kLogTag, logObject, kZLogDebug, "accept key fail");
        return kZErrFail;
    }
    return kZOK;
}

ZResult ZWebSocketClientGeneric::startTransportLocked(ZInputStream* input, ZOutputStream* output) {
    if (!m_isSecure) {
        m_transportInput.reset(input);
        m_transportOutput.reset(output);
        return kZOK;
    }
    m_tls = ZCreateInstance<ZSSLStream>();
    if (!m_tls)
        return kZErrFail;
    Z_RETURN_IF_FAILED(m_tls->startClient(input, output, m_url->host().get(), m_tlsOptions));
    m_transportInput = m_tls->inputStream();
    m_transportOutput = m_tls->outputStream();
    if (!m_transportInput || !m_transportOutput)
        return kZErrFail;
    return kZOK;
}

ZResult ZWebSocketClientGeneric::makeStreamsLocked(ZInputStream* input) {
    m_inputStream = ZWebSocketInputStream::streamWithStream(input);
    m_outputStream = ZWebSocketOutputStream::streamWithStream(m_transportOutput.get(), /*isMasking=*/true);
    if (!m_inputStream || !m_outputStream) {
        m_inputStream = nullptr;
        m_outputStream = nullptr;
        return kZErrFail;
    }
    return kZOK;
}

// MARK: Blocking connect

ZResult ZWebSocketClientGeneric::connectWithTimeout(ZURL* url, double timeoutSeconds) {
    Lock lock(m_lock);
    m_url.reset(url);
    ZRef<ZString> host;
    int32_t port = 0;
    if (!hostAndPort(url, host, port))
        return kZErrFail;
    m_isSecure = url->scheme() && url->scheme()->compareCString("wss", kZStringEncodingUTF8) == 0;
    ZRef<ZSocketConnector> connector = ZSocketConnector::connector();
    connector->setProxy(m_proxy.get());
    m_connector = connector;
    ZRef<ZHostEndpoint> endpoint = ZHostEndpoint::endpointWithHost(host.get(), port);
    lock.unlock();
    Z_RETURN_IF_FAILED(connector->connectToEndpoint(endpoint.get(), timeoutSeconds, nullptr));

    lock.lock();
    Z_RETURN_IF_FAILED(startTransportLocked(connector->inputStream().get(), connector->outputStream().get()));
    ZRef<ZSSLStream> tls = m_tls;
    ZRef<ZInputStream> input = m_transportInput;
    ZRef<ZOutputStream> output = m_transportOutput;
    ZRef<ZData> request = requestDataLocked();
    lock.unlock();
    if (!request)
        return kZErrFail;
    if (tls)
        Z_RETURN_IF_FAILED(tls->handshake());
    Z_RETURN_IF_FAILED(output->write(request->bytes(), request->length()));
    ZRef<ZHTTPMessage> parser = ZHTTPMessage::responseParser();
    if (!parser)
        return kZErrFail;
    Z_RETURN_IF_FAILED(parser->readFromStream(input.get()));
    ZRef<ZHTTPResponse> response = ZHTTPResponse::responseWithMessage(parser.get());
    if (checkResponse(response.get(), m_key.get(), this).failed()) {
        ZLog(kLogTag, this, kZLogDebug, "Check response failed");
        ZLogObjectDescription(kLogTag, this, kZLogDebug, response.get());
        return kZErrFail;
    }
    lock.lock();
    return makeStreamsLocked(input.get());
}

// MARK: Asynchronous connect

ZResult ZWebSocketClientGeneric::connectAsync(ZRunLoop* runLoop, ZURL* url, ZRef<ZSelector> completion) {
    Lock lock(m_lock);
    ZRef<ZString> host;
    int32_t port = 0;
    if (!hostAndPort(url, host, port))
        return kZErrFail;
    if (!runLoop || m_connector)
        return kZErrInvalidArguments;
    m_url.reset(url);
    m_runLoop.reset(runLoop);
    m_completion = std::move(completion);
    m_isSecure = url->scheme() && url->scheme()->compareCString("wss", kZStringEncodingUTF8) == 0;
    ZRef<ZSocketConnector> connector = ZSocketConnector::connector();
    connector->setProxy(m_proxy.get());
    m_connector = connector;
    lock.unlock();
    const ZResult r = connector->connectAsync(runLoop, host.get(), port,
                                              ZSelector::createWithMethod(this, &ZWebSocketClientGeneric::connectFinished),
                                              nullptr);
    if (r.failed()) {
        lock.lock();
        m_completion = nullptr;
    }
    return r;
}

void ZWebSocketClientGeneric::connectFinished(ZSocketConnector* connector, ZResult result) {
    ZRef<ZWebSocketClientGeneric> protect(this);
    Lock lock(m_lock);
    if (m_isClosed || !m_completion || connector != m_connector.get())
        return;
    if (result.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "TCP connect failed");
        lock.unlock();
        finish(result);
        return;
    }
    const ZResult started = startTransportLocked(connector->inputStream().get(), connector->outputStream().get());
    if (started.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "SSL stream init fail");
        lock.unlock();
        finish(started);
        return;
    }
    if (ZRef<ZSSLStream> tls = m_tls) {
        // The certificate check is part of the handshake: nothing is written
        // to a peer that failed it.
        ZRef<ZRunLoop> runLoop = m_runLoop;
        lock.unlock();
        tls->startHandshake(runLoop.get(),
                            ZSelector::createWithMethod(this, &ZWebSocketClientGeneric::handshakeFinished));
        return;
    }
    lock.unlock();
    writeRequest();
}

void ZWebSocketClientGeneric::handshakeFinished(ZResult result) {
    {
        Lock lock(m_lock);
        if (m_isClosed || !m_completion)
            return;
    }
    if (result.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "SSL stream init fail");
        finish(result);
        return;
    }
    writeRequest();
}

void ZWebSocketClientGeneric::writeRequest() {
    ZRef<ZWebSocketClientGeneric> protect(this);
    Lock lock(m_lock);
    if (m_isClosed || !m_completion)
        return;
    MOutputStreamAsyncWrite* writer = ZConformsTo<MOutputStreamAsyncWrite>(m_transportOutput);
    if (!writer) {
        ZLog(kLogTag, this, kZLogDebug, "async write is required");
        lock.unlock();
        finish(kZErrFail);
        return;
    }
    ZRef<ZData> request = requestDataLocked();
    ZRef<ZOutputStream> output = m_transportOutput;  // keeps the writer alive
    ZRef<ZRunLoop> runLoop = m_runLoop;
    lock.unlock();
    const ZResult r = request ? writer->writeAsync(runLoop.get(), request->bytes(), request->length(),
                                                   ZSelector::createWithMethod(this, &ZWebSocketClientGeneric::requestWritten))
                              : ZResult(kZErrFail);
    if (r.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "Write request failed");
        finish(r);
    }
}

void ZWebSocketClientGeneric::requestWritten(ZResult result) {
    ZRef<ZWebSocketClientGeneric> protect(this);
    Lock lock(m_lock);
    if (m_isClosed || !m_completion)
        return;
    if (result.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "Write request failed");
        lock.unlock();
        finish(result);
        return;
    }
    ZRef<ZHTTPMessageInputStream> reader = ZHTTPMessageInputStream::initWithStream(m_transportInput.get(), /*parseRequests=*/false);
    if (!reader) {
        lock.unlock();
        finish(kZErrFail);
        return;
    }
    m_responseReader = reader;
    reader->headCallbacks().add(ZSelector::createWithMethod(this, &ZWebSocketClientGeneric::responseHeadRead));
    ZRef<ZRunLoop> runLoop = m_runLoop;
    lock.unlock();
    reader->readMessage(runLoop.get());
}

void ZWebSocketClientGeneric::responseHeadRead(ZHTTPMessageInputStream* reader, ZResult result) {
    ZRef<ZWebSocketClientGeneric> protect(this);
    Lock lock(m_lock);
    if (m_isClosed || !m_completion || reader != m_responseReader.get())
        return;
    // Only the head is parsed; later bytes belong to the frame reader.
    reader->headCallbacks().removeCallbacksForTarget(this);
    if (result.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "Read response failed");
        lock.unlock();
        finish(result);
        return;
    }
    ZRef<ZHTTPResponse> response = reader->response();
    if (checkResponse(response.get(), m_key.get(), this).failed()) {
        ZLog(kLogTag, this, kZLogDebug, "check response failed");
        ZLogObjectDescription(kLogTag, this, kZLogDebug, response.get());
        lock.unlock();
        finish(kZErrFail);
        return;
    }
    // The frame reader reads through the response reader, which hands on
    // first whatever arrived behind the head.
    const ZResult r = makeStreamsLocked(reader);
    lock.unlock();
    finish(r);
}

void ZWebSocketClientGeneric::finish(ZResult code) {
    ZRef<ZWebSocketClientGeneric> protect(this);
    ZRef<ZSelector> completion;
    {
        Lock lock(m_lock);
        completion = std::move(m_completion);
    }
    if (completion)
        (void)completion->perform(static_cast<MObject*>(this), code);  // completions answer nothing
}

void ZWebSocketClientGeneric::close() {
    ZRef<ZSocketConnector> connector;
    ZRef<ZSSLStream> tls;
    ZRef<ZInputStream> input;
    ZRef<ZOutputStream> output;
    ZRef<ZHTTPMessageInputStream> reader;
    {
        Lock lock(m_lock);
        m_isClosed = true;
        const bool isConnecting = m_completion.get() != nullptr;
        m_completion = nullptr;
        connector = m_connector;
        if (isConnecting) {
            // Only the client's own pending steps: streams already handed out
            // belong to their users.
            tls = m_tls;
            input = m_transportInput;
            output = m_transportOutput;
            reader = m_responseReader;
        }
    }
    if (connector)
        connector->cancelAttempt();
    if (tls)
        tls->cancelAsync();
    if (MInputStreamAsyncRead* pending = ZConformsTo<MInputStreamAsyncRead>(input))
        pending->cancelAsyncRead();
    if (reader)
        reader->cancelAsyncRead();
    if (MOutputStreamAsyncWrite* writer = ZConformsTo<MOutputStreamAsyncWrite>(output))
        writer->cancelAsyncWrite();
}
