#include "ArborModules/HTTPProto/ZHTTPSimpleConnection.h"

#include <cctype>
#include <cstring>
#include <string>

#include "ArborFoundation/Compression/ZGUnZipStream.h"
#include "ArborFoundation/Compression/ZZLibHelper.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Errors/ZError.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Sockets/ZHostEndpoint.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/ZHTTPBufferedInputStream.h"
#include "ArborModules/HTTPProto/ZHTTPChunkedInputStream.h"
#include "ArborModules/HTTPProto/ZHTTPConnectionEntry.h"
#include "ArborModules/HTTPProto/ZHTTPConnectionManager.h"
#include "ArborModules/HTTPProto/ZHTTPCookieManager.h"
#include "ArborModules/HTTPProto/ZHTTPHeader.h"
#include "ArborModules/HTTPProto/ZHTTPMessage.h"
#include "ArborModules/HTTPProto/ZHTTPRequest.h"
#include "ArborModules/HTTPProto/ZHTTPResponse.h"
#include "ArborModules/SSLStream/ZSSLStream.h"
#include "ArborModules/Sockets/ZProxyInfo.h"
#include "ArborModules/Sockets/ZProxySettings.h"
#include "ArborModules/Sockets/ZSocketConnector.h"

Z_DEFINE_CLASS_NAME(ZHTTPSimpleConnection);

namespace {

// Interim responses read past before the final one.
constexpr int kMaxInterimResponses = 8;
// Bytes the chunked framing may still hold after the decoded content ended.
constexpr uint64_t kMaxTrailingFraming = 64;

std::string lowercaseTrimmed(std::string text) {
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string headerValue(ZHTTPHeader* header, const char* name) {
    ZRef<ZString> value = header ? header->valueForName(name) : nullptr;
    return ZStringToUTF8(value.get());
}

// The last transfer coding of a Transfer-Encoding value.
std::string finalTransferCoding(const std::string& value) {
    const size_t comma = value.rfind(',');
    return lowercaseTrimmed(comma == std::string::npos ? value : value.substr(comma + 1));
}

// A base-10 length of at most 4294967295; -1 for anything else.
int64_t parseContentLength(const std::string& text) {
    const std::string trimmed = lowercaseTrimmed(text);
    if (trimmed.empty() || trimmed.size() > 10)
        return -1;
    int64_t value = 0;
    for (char c : trimmed) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value <= 4294967295LL ? value : -1;
}

}  // namespace

ZHTTPSimpleConnection::ZHTTPSimpleConnection(ZHTTPRequest* request, bool keepAlive)
    : m_request(request), m_isKeepAlive(keepAlive) {}

ZHTTPSimpleConnection::~ZHTTPSimpleConnection() = default;

ZRef<ZHTTPSimpleConnection> ZHTTPSimpleConnection::connectionWithRequest(ZHTTPRequest* request, bool keepAlive) {
    if (!request)
        return nullptr;
    return ZRef<ZHTTPSimpleConnection>(new ZHTTPSimpleConnection(request, keepAlive));
}

void* ZHTTPSimpleConnection::conformsTo(ZClassName name) {
    return ZConformsToChain<ZHTTPSimpleConnection, ZObject, MCancellable>(this, name);
}

void ZHTTPSimpleConnection::setUseProxy(bool useProxy) {
    Lock lock(m_lock);
    m_usesProxy = useProxy;
}

void ZHTTPSimpleConnection::setVerifyPeer(bool verifyPeer) {
    Lock lock(m_lock);
    m_verifiesPeer = verifyPeer;
}

void ZHTTPSimpleConnection::setTimeout(double seconds) {
    Lock lock(m_lock);
    m_timeout = seconds;
    if (m_entry) {
        m_entry->inputStream()->setTimeout(seconds);
        m_entry->outputStream()->setTimeout(seconds);
    }
}

void ZHTTPSimpleConnection::setCookieManager(ZHTTPCookieManager* manager) {
    Lock lock(m_lock);
    m_cookieManager.reset(manager);
}

ZResult ZHTTPSimpleConnection::start() {
    Lock lock(m_lock);
    if (m_isStarted)
        return kZOK;
    ZRef<ZThread> thread;
    // A registered thread keeps this connection alive until its body returns.
    Z_RETURN_IF_FAILED(ZThread::detachNewThread(
        thread, ZSelector::createWithMethod(this, &ZHTTPSimpleConnection::requestThread), "ZHTTPSimpleConnection",
        /*registered=*/true));
    Z_RETURN_IF_FAILED(thread->start());
    m_isStarted = true;
    m_thread = thread;
    return kZOK;
}

ZResult ZHTTPSimpleConnection::performSynchronously() {
    requestThread();
    return kZOK;
}

void ZHTTPSimpleConnection::cancel() {
    Lock lock(m_lock);
    if (m_entry) {
        m_entry->inputStream()->cancel();
        m_entry->outputStream()->cancel();
    }
    if (m_openingInput)
        m_openingInput->cancel();
    if (m_openingOutput)
        m_openingOutput->cancel();
    if (m_bodySource)
        m_bodySource->cancel();
    if (m_connector)
        m_connector->cancel();
    m_isCancelled = true;
}

bool ZHTTPSimpleConnection::isCancelled() {
    Lock lock(m_lock);
    return m_isCancelled;
}

bool ZHTTPSimpleConnection::isSafeToResend(const ZString* method) {
    const std::string m = ZStringToUTF8(method);
    return m.empty() || m == "GET" || m == "HEAD" || m == "OPTIONS" || m == "TRACE" || m == "PUT" ||
           m == "DELETE";
}

void ZHTTPSimpleConnection::fire(Lock& lock, ZCallbackList& list, ZSelectorArg argument) {
    lock.unlock();
    list.fire(static_cast<ZObject*>(this), argument);
    lock.lock();
}

void ZHTTPSimpleConnection::requestThread() {
    ZRef<ZHTTPSimpleConnection> keepAlive(this);
    Lock lock(m_lock);
    const ZResult result = performRequest(lock);
    m_bodySource = nullptr;
    m_openingInput = nullptr;
    m_openingOutput = nullptr;
    if (m_isCancelled)
        return;
    if (result.failed()) {
        ZRef<ZError> error = ZError::errorWithCode(result, nullptr);
        fire(lock, errorObservers, error);
    } else {
        fire(lock, finishObservers, ZSelectorArg());
    }
}

ZRef<ZProxyInfo> ZHTTPSimpleConnection::proxyLocked() const {
    if (!m_usesProxy)
        return nullptr;
    ZRef<ZProxySettings> settings = ZProxySettings::currentSettings();
    return settings ? settings->proxyForScheme(m_request->URL()->scheme().get()) : nullptr;
}

ZRef<ZObject> ZHTTPSimpleConnection::reuseKeyLocked(const ZProxyInfo* proxy) const {
    ZRef<ZURL> url = m_request->URL();
    ZRef<ZNumber> port = url->port();
    // A kept connection runs through the proxy it was opened with: the key
    // names that proxy, so that requests made after the proxy settings
    // changed open connections through the proxy now in force.
    std::string via = "direct";
    if (proxy)
        via = ZStringToUTF8(proxy->scheme()) + "://" + ZStringToUTF8(proxy->user()) + "@" + ZStringToUTF8(proxy->host()) + ":" +
              std::to_string(proxy->port());
    return ZString::stringWithFormat("%N://%N:%d %d%d %s", url->scheme().get(), url->host().get(),
                                     port ? port->intValue() : 0, m_verifiesPeer ? 1 : 0, m_usesProxy ? 1 : 0,
                                     via.c_str());
}

ZResult ZHTTPSimpleConnection::openConnection(Lock& lock) {
    ZRef<ZURL> url = m_request->URL();
    const std::string scheme = lowercaseTrimmed(ZStringToUTF8(url->scheme().get()));
    ZRef<ZProxyInfo> proxy = proxyLocked();
    ZRef<ZSocketConnector> connector = ZSocketConnector::connector();
    connector->setProxy(proxy.get());
    ZRef<ZHostEndpoint> target = ZHostEndpoint::endpointWithHost(url->host().get(), url->port()->intValue());
    m_connector = connector;
    const double timeout = m_timeout;
    lock.unlock();
    ZResult r = connector->connectToEndpoint(target.get(), timeout, nullptr);
    lock.lock();
    if (m_isCancelled)
        return kZErrCancelled;
    if (r.failed())
        return r;
    ZRef<ZInputStream> input = connector->inputStream();
    ZRef<ZOutputStream> output = connector->outputStream();
    if (!input || !output)
        return kZErrFail;
    input->setTimeout(timeout);
    output->setTimeout(timeout);
    if (scheme == "https") {
        ZRef<ZSSLStream> ssl = ZCreateInstance<ZSSLStream>();
        if (!ssl) {
            ZLog(kLogTag, this, kZLogDebug, "no ZSSLStream found");
            return kZErrFail;
        }
        Z_RETURN_IF_FAILED(ssl->startClient(input.get(), output.get(), url->host().get(),
                                            m_verifiesPeer ? uint64_t{0} : uint64_t{kZSSLOptionNoPeerCheck}));
        m_openingInput = input;
        m_openingOutput = output;
        lock.unlock();
        r = ssl->handshake();
        lock.lock();
        if (m_isCancelled)
            return kZErrCancelled;
        if (r.failed()) {
            ZLog(kLogTag, this, kZLogDebug, "%p ssl fail", this);
            return r;
        }
        input = ssl->inputStream();
        output = ssl->outputStream();
        input->setTimeout(timeout);
        output->setTimeout(timeout);
    }
    // Through a forwarding HTTP proxy, plain requests carry absolute targets.
    const bool viaProxy = proxy && ZStringToUTF8(proxy->scheme()) == "http" && scheme == "http";
    ZRef<ZHTTPBufferedInputStream> buffered = ZHTTPBufferedInputStream::initWithStream(input.get());
    buffered->setTimeout(timeout);
    // Keyed by the proxy this connection went through, not by the settings
    // now: they may have changed while it was being opened.
    m_entry = ZHTTPConnectionEntry::init(reuseKeyLocked(proxy.get()).get(), buffered.get(), output.get(), viaProxy);
    return m_entry ? ZResult(kZOK) : ZResult(kZErrFail);
}

ZResult ZHTTPSimpleConnection::writeRequestHead(Lock& lock) {
    ZRef<ZObject> copy = m_request->mutableCopy();
    ZMutableHTTPRequest* request = ZConformsTo<ZMutableHTTPRequest>(copy);
    if (!request)
        return kZErrFail;
    ZRef<ZURL> url = request->URL();
    ZHTTPHeader* header = request->header();
    header->removeValuesForName("Host");
    header->setValue("Host", ZHTTPRequest::hostFieldForURL(url.get()).get());
    header->removeValuesForName("Accept-Encoding");
    header->setValue("Accept-Encoding", ZString::constant("gzip").get());
    header->removeValuesForName("Connection");
    header->setValue("Connection", ZString::constant(m_isKeepAlive ? "Keep-Alive" : "Close").get());
    if (m_cookieManager) {
        if (ZRef<ZString> cookie = m_cookieManager->cookieHeaderValueForURL(url.get())) {
            header->removeValuesForName("Cookie");
            header->setValue("Cookie", cookie.get());
        }
    }
    ZRef<ZData> bytes = request->serializedData(m_entry->viaProxy());
    if (!bytes)
        return kZErrFail;
    ZRef<ZOutputStream> output = m_entry->outputStream();
    lock.unlock();
    ZResult r = output->write(bytes->bytes(), bytes->length());
    lock.lock();
    return r;
}

ZResult ZHTTPSimpleConnection::performRequest(Lock& lock) {
    ZRef<ZURL> url = m_request->URL();
    if (!url || !url->host() || url->host()->length() == 0)
        return kZErrFail;
    if (!url->port()) {
        ZLog(kLogTag, this, kZLogDebug, "Don't know which port to connect, failing");
        return kZErrFail;
    }
    ZRef<ZHTTPConnectionManager> manager = ZHTTPConnectionManager::sharedManager();
    bool isReused = false;
    if (m_isKeepAlive && manager) {
        m_entry = manager->takeConnectionForKey(reuseKeyLocked(proxyLocked().get()).get());
        if (m_entry) {
            m_entry->inputStream()->setTimeout(m_timeout);
            m_entry->outputStream()->setTimeout(m_timeout);
            isReused = true;
        }
    }

    ZRef<ZHTTPMessage> parser;
    for (;;) {
        if (!m_entry) {
            ZResult r = openConnection(lock);
            m_connector = nullptr;
            m_openingInput = nullptr;
            m_openingOutput = nullptr;
            if (m_isCancelled)
                return kZErrCancelled;
            if (r.failed()) {
                ZLog(kLogTag, this, kZLogDebug, "failed to create entry with error [%d].", r.code());
                return r;
            }
            isReused = false;
        }
        ZResult r = writeRequestHead(lock);
        if (m_isCancelled)
            return kZErrCancelled;
        if (r.failed()) {
            if (!isReused) {
                ZLog(kLogTag, this, kZLogDebug, "failed sendRequest, not pipelining");
                return r;
            }
            // The kept connection was closed by the server: one more try on
            // a new one.
            ZLog(kLogTag, this, kZLogDebug, "%p sending request fail %d, pipelined", this, r.code());
            m_entry = nullptr;
            continue;
        }
        ZHTTPBufferedInputStream* input = ZConformsTo<ZHTTPBufferedInputStream>(m_entry->inputStream());
        if (!input)
            return kZErrFail;
        ZRef<ZHTTPBufferedInputStream> inputHold(input);
        // Interim 1xx responses (other than a protocol switch) come before
        // the final one.
        for (int interim = 0;; ++interim) {
            parser = ZHTTPMessage::responseParser();
            lock.unlock();
            r = input->readHead(parser.get());
            lock.lock();
            if (r.failed() || m_isCancelled)
                break;
            const int32_t status = parser->statusCode();
            if (status >= 200 || status == 101)
                break;
            if (interim >= kMaxInterimResponses) {
                r = kZErrFail;
                break;
            }
        }
        if (m_isCancelled)
            return kZErrCancelled;
        if (r.failed()) {
            ZLog(kLogTag, this, kZLogDebug, "%p reading response fail %d (%s), no pipeline", this, r.code(), ZResultName(r));
            if (!isReused || !isSafeToResend(m_request->method().get()))
                return r;
            m_entry = nullptr;
            continue;
        }
        break;
    }

    ZRef<ZHTTPConnectionEntry> entry = m_entry;
    fire(lock, socketObservers, static_cast<MObject*>(entry->socketInfo()));

    ZHTTPHeader* header = parser->header();
    ZRef<ZHTTPResponse> response = ZHTTPResponse::init(parser->statusCode(), parser->reasonPhrase().get(),
                                                       parser->protocol().get(), header);
    if (m_cookieManager) {
        if (ZRef<ZString> setCookie = header->valueForName("Set-Cookie"))
            m_cookieManager->setCookiesFromHeaderValue(setCookie.get(), url.get());
    }

    const int32_t status = parser->statusCode();
    const std::string method = ZStringToUTF8(m_request->method().get());
    const bool hasNoBody = method == "HEAD" || status == 204 || status == 304 || (status >= 100 && status < 200);
    bool isClose = lowercaseTrimmed(headerValue(header, "Connection")) == "close" ||
                   ZStringToUTF8(parser->protocol().get()) == "HTTP/1.0";

    int64_t contentLength = -1;
    const std::string lengthText = headerValue(header, "Content-Length");
    if (!lengthText.empty()) {
        contentLength = parseContentLength(lengthText);
        if (contentLength < 0) {
            ZLog(kLogTag, this, kZLogDebug, "bad content length %s", lengthText.c_str());
            return kZErrFail;
        }
    }
    const std::string transferEncoding = headerValue(header, "Transfer-Encoding");
    const bool isChunked = !transferEncoding.empty() && finalTransferCoding(transferEncoding) == "chunked";
    if (!transferEncoding.empty()) {
        // A transfer coding overrides any Content-Length; one that is not
        // chunked runs to the end of the connection.
        contentLength = -1;
        if (!isChunked)
            isClose = true;
    }
    if (!hasNoBody && contentLength < 0 && !isChunked)
        isClose = true;

    ZRef<ZHTTPBufferedInputStream> input(ZConformsTo<ZHTTPBufferedInputStream>(entry->inputStream()));
    const uint64_t rawStart = input->byteCount();
    ZRef<ZInputStream> source = input;
    ZRef<ZHTTPChunkedInputStream> chunked;
    bool isReadToEnd = contentLength < 0;
    if (!hasNoBody) {
        if (isChunked) {
            chunked = ZHTTPChunkedInputStream::init();
            chunked->setSource(source.get());
            source = chunked;
        }
        const std::string contentEncoding = lowercaseTrimmed(headerValue(header, "Content-Encoding"));
        if (contentEncoding == "gzip" || contentEncoding == "x-gzip" || contentEncoding == "deflate") {
            ZRef<ZGUnZipStream> unzip =
                ZGUnZipStream::initWithStream(contentEncoding == "deflate" ? kZZLibModeZlib : kZZLibModeGzip);
            if (!unzip)
                return kZErrFail;
            Z_RETURN_IF_FAILED(unzip->setSource(source.get()));
            unzip->reset(isChunked ? -1 : contentLength);
            source = unzip;
            isReadToEnd = true;
        }
    }
    m_bodySource = source;

    if (!m_isCancelled)
        fire(lock, responseObservers, response);

    bool isComplete = hasNoBody;
    if (!hasNoBody) {
        if (m_isCancelled)
            return kZErrCancelled;
        Z_RETURN_IF_FAILED(readBody(lock, source.get(), isReadToEnd ? -1 : contentLength));
        if (chunked && source.get() != chunked.get()) {
            // The decoded content may end before the chunked framing does:
            // take the rest of the framing, which must carry no more data.
            uint8_t rest[kMaxTrailingFraming];
            uint64_t got = 0;
            uint64_t extra = 0;
            ZResult r = kZOK;
            while (extra <= kMaxTrailingFraming && !chunked->hasEnded()) {
                lock.unlock();
                r = chunked->waitForData(m_timeout);
                if (r.ok())
                    r = chunked->read(rest, sizeof rest, got);
                lock.lock();
                if (r.failed() && !(r == ZResult(kZErrEmpty)))
                    break;
                if (r.ok())
                    extra += got;
            }
            isComplete = chunked->hasEnded() && extra == 0;
        } else if (chunked) {
            isComplete = chunked->hasEnded();
        } else if (contentLength >= 0) {
            isComplete = input->byteCount() - rawStart == static_cast<uint64_t>(contentLength);
        }
    }
    // Bytes the server sent beyond the response make the connection unusable.
    if (input->bufferedByteCount() > 0)
        isComplete = false;
    // A forwarding proxy chooses the server anew for each request, and some
    // (tinyproxy) close the connection after each answer without saying
    // so: such a connection is not kept, so that no request, a POST least
    // of all, goes out on a connection the proxy has already closed.
    if (m_isKeepAlive && !isClose && isComplete && !m_isCancelled && !entry->viaProxy()) {
        if (ZRef<ZHTTPConnectionManager> manager = ZHTTPConnectionManager::sharedManager())
            manager->addEntry(entry.get());
    }
    m_entry = nullptr;
    m_connector = nullptr;
    return kZOK;
}

ZResult ZHTTPSimpleConnection::readBody(Lock& lock, ZInputStream* source, int64_t contentLength) {
    const bool isReadToEnd = contentLength < 0;
    uint64_t remaining = isReadToEnd ? 0 : static_cast<uint64_t>(contentLength);
    ZRef<ZMutableData> chunk;  // the piece being filled
    uint64_t filled = 0;
    bool hasEnded = false;
    while (!hasEnded) {
        if (m_isCancelled)
            return kZErrCancelled;
        const uint64_t piece = isReadToEnd ? kBodyPieceSize : std::min<uint64_t>(kBodyPieceSize, remaining);
        if (piece == 0)
            break;
        if (!chunk) {
            chunk = ZMutableData::dataWithLength(static_cast<size_t>(piece));
            if (!chunk)
                return kZErrFail;
            filled = 0;
        }
        const double timeout = m_timeout;
        lock.unlock();
        ZResult r = source->waitForData(timeout);
        uint64_t got = 0;
        if (r.ok())
            r = source->read(static_cast<uint8_t*>(chunk->mutableBytes()) + filled, piece - filled, got);
        lock.lock();
        if (m_isCancelled)
            return kZErrCancelled;
        if (r == ZResult(kZErrEOF)) {
            ZLog(kLogTag, this, kZLogDebug, "eof finish poll");
            // A body whose length was announced must arrive whole.
            if (!isReadToEnd)
                return kZErrIncomplete;
            hasEnded = true;
        } else if (r == ZResult(kZErrEmpty)) {
            // The wait ran out (or a read found nothing after all).
            if (got == 0 && filled == 0) {
                ZLog(kLogTag, this, kZLogDebug, "pollFail or cancel %d", 0);
                return kZErrTimeout;
            }
        } else if (r.failed()) {
            ZLog(kLogTag, this, kZLogDebug, "read fail poll");
            return r;
        }
        filled += got;
        // A body of known length goes on in whole pieces; one read to its end
        // hands on what is there.
        const bool isPieceDone = filled == piece || (isReadToEnd && filled > 0) || (hasEnded && filled > 0);
        if (!isPieceDone)
            continue;
        Z_RETURN_IF_FAILED(chunk->setLength(static_cast<size_t>(filled)));
        if (!isReadToEnd)
            remaining -= filled;
        ZRef<ZMutableData> full = std::move(chunk);
        chunk = nullptr;
        filled = 0;
        fire(lock, dataObservers, full);
    }
    return kZOK;
}
