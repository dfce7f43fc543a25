#include "ArborModules/Sockets/ZHTTPProxyClient.h"

#include <string>
#include <string_view>
#include <utility>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZHostEndpoint.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/ZHTTPMessage.h"
#include "ArborModules/HTTPProto/ZHTTPMessageInputStream.h"
#include "ArborModules/HTTPProto/ZHTTPRequest.h"
#include "ArborModules/HTTPProto/ZHTTPResponse.h"
#include "ArborModules/Sockets/ZProxyInfo.h"

Z_DEFINE_CLASS_NAME(ZHTTPProxyClient);
// First of the proxy clients at this priority.
Z_REGISTER_IMPLEMENTATION(ZHTTPProxyClient, ZProxyClient, &ZHTTPProxyClient::create, 1);

namespace {

constexpr int32_t kStatusTunnelOpen = 200;

}  // namespace

ZHTTPProxyClient::ZHTTPProxyClient() = default;
ZHTTPProxyClient::~ZHTTPProxyClient() {
    // A reply reader still reading outlives this client (its loop keeps it):
    // it must no longer name this client in its callbacks.
    if (m_replyReader) {
        m_replyReader->headCallbacks().removeCallbacksForTarget(static_cast<MObject*>(this));
        m_replyReader->cancelAsyncRead();
    }
}

ZRef<ZObject> ZHTTPProxyClient::create() { return ZRef<ZObject>(new ZHTTPProxyClient); }

void* ZHTTPProxyClient::conformsTo(ZClassName name) {
    return ZConformsToChain<ZHTTPProxyClient, ZProxyClient>(this, name);
}

bool ZHTTPProxyClient::canHandle(ZProxyInfo* proxy) {
    return proxy && (isScheme(proxy->scheme(), "http") || isScheme(proxy->scheme(), "https"));
}

ZRef<ZInputStream> ZHTTPProxyClient::inputStream() {
    Lock lock(m_lock);
    return m_input;
}

ZRef<ZOutputStream> ZHTTPProxyClient::outputStream() {
    Lock lock(m_lock);
    return m_output;
}

ZRef<ZData> ZHTTPProxyClient::connectRequestData(ZHostEndpoint* target) {
    const char* host = target && target->host() ? target->host()->UTF8String() : nullptr;
    if (!host || !*host || target->port() < 0 || target->port() > 0xFFFF)
        return nullptr;
    // The host goes into the request line as it stands: nothing in it may
    // end the target or the line.
    for (const char* c = host; *c; ++c) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte <= 0x20 || byte == 0x7F || byte == '/' || byte == '@')
            return nullptr;
    }
    // An IPv6 literal is written in brackets, so that its port stays apart.
    std::string authorityHost = host;
    if (authorityHost.find(':') != std::string::npos && authorityHost.front() != '[')
        authorityHost = "[" + authorityHost + "]";
    ZRef<ZURL> url = ZURL::URLWithComponents(ZString::constant("http").get(),
                                             ZString::stringWithUTF8String(authorityHost.c_str()).get(),
                                             ZNumber::numberWithInt(target->port()).get(), ZString::constant("").get(),
                                             nullptr, nullptr, nullptr);
    ZRef<ZHTTPRequest> request = url ? ZHTTPRequest::requestWithURLMethod(url.get(), ZString::constant("CONNECT").get())
                                     : nullptr;
    return request ? request->serializedData(/*viaProxy=*/false) : nullptr;
}

// MARK: Synchronous exchange

ZResult ZHTTPProxyClient::connectThroughProxy(const ZString* scheme, ZInputStream* input, ZOutputStream* output,
                                              ZHostEndpoint* target, const ZString*, const ZString*) {
    if (!input || !output || !target)
        return kZErrInvalidArguments;
    ZRef<ZHTTPProxyClient> protect(this);
    {
        Lock lock(m_lock);
        if (m_isCancelled)
            return kZErrCancelled;
        m_input.reset(input);
        m_output.reset(output);
    }
    if (isScheme(scheme, "http"))
        return kZOK;
    if (!isScheme(scheme, "https"))
        return ZCheckResult(kZErrFail);
    ZRef<ZData> request = connectRequestData(target);
    if (!request)
        return ZCheckResult(kZErrFail);
    ZResult step = output->write(request->bytes(), request->length());
    // The parser takes the head byte by byte and nothing after it: what
    // follows belongs to the tunnel.
    ZRef<ZHTTPMessage> reply = ZHTTPMessage::responseParser();
    if (step.ok())
        step = reply->readFromStream(input);
    {
        Lock lock(m_lock);
        // A cancel closes the streams: whatever they answered then, the
        // exchange was cancelled.
        if (m_isCancelled)
            return kZErrCancelled;
    }
    if (step.failed())
        return ZCheckResult(step);
    ZLog(kLogTag, this, kZLogDebug, "%N", static_cast<ZObject*>(reply.get()));
    if (reply->statusCode() != kStatusTunnelOpen)
        return ZCheckResult(kZErrProxyFailed);
    return kZOK;
}

void ZHTTPProxyClient::cancel() {
    ZRef<ZInputStream> input;
    ZRef<ZOutputStream> output;
    {
        Lock lock(m_lock);
        m_isCancelled = true;
        input = m_input;
        output = m_output;
    }
    if (input)
        input->cancel();
    if (output)
        output->cancel();
}

// MARK: Asynchronous exchange

ZResult ZHTTPProxyClient::connectThroughProxyAsync(ZRunLoop* runLoop, const ZString* scheme, ZInputStream* input,
                                                   ZOutputStream* output, ZHostEndpoint* target, const ZString*,
                                                   const ZString*, ZRef<ZSelector> completion) {
    if (!runLoop || !input || !output || !target)
        return kZErrInvalidArguments;
    ZRef<ZHTTPProxyClient> protect(this);
    {
        Lock lock(m_lock);
        m_runLoop.reset(runLoop);
        m_input.reset(input);
        m_output.reset(output);
    }
    if (isScheme(scheme, "http")) {
        performCompletion(std::move(completion), kZOK);
        return kZOK;
    }
    if (!isScheme(scheme, "https"))
        return ZCheckResult(kZErrFail);
    MOutputStreamAsyncWrite* writer = ZConformsTo<MOutputStreamAsyncWrite>(output);
    ZRef<ZData> request = writer ? connectRequestData(target) : nullptr;
    if (!request)
        return ZCheckResult(kZErrFail);
    {
        Lock lock(m_lock);
        m_completion = std::move(completion);
    }
    ZResult started = writer->writeAsync(runLoop, request->bytes(), request->length(),
                                         ZSelector::createWithMethod(this, &ZHTTPProxyClient::writeFinished));
    if (started.failed()) {
        Lock lock(m_lock);
        m_completion = nullptr;
        return ZCheckResult(started);
    }
    return kZOK;
}

void ZHTTPProxyClient::writeFinished(ZResult result) {
    ZRef<ZHTTPProxyClient> protect(this);
    if (result.failed()) {
        finishAsync(result);
        return;
    }
    ZRef<ZHTTPMessageInputStream> reader;
    ZRef<ZRunLoop> runLoop;
    {
        Lock lock(m_lock);
        if (!m_completion)
            return;  // cancelled
        reader = ZHTTPMessageInputStream::initWithStream(m_input.get(), /*parseRequests=*/false);
        m_replyReader = reader;
        runLoop = m_runLoop;
    }
    if (!reader) {
        finishAsync(kZErrFail);
        return;
    }
    reader->headCallbacks().add(ZSelector::createWithMethod(this, &ZHTTPProxyClient::headRead));
    reader->readMessage(runLoop.get());
}

void ZHTTPProxyClient::headRead(ZHTTPMessageInputStream* reader, ZResult result) {
    ZRef<ZHTTPProxyClient> protect(this);
    if (result.failed()) {
        finishAsync(result);
        return;
    }
    ZRef<ZHTTPResponse> response = reader ? reader->response() : nullptr;
    if (!response) {
        finishAsync(kZErrProxyFailed);
        return;
    }
    ZLog(kLogTag, this, kZLogDebug, "%N", static_cast<ZObject*>(response.get()));
    if (response->statusCode() != kStatusTunnelOpen) {
        finishAsync(kZErrProxyFailed);
        return;
    }
    {
        Lock lock(m_lock);
        // Bytes that came behind the head are the target's first: the
        // reader hands them out before reading on.
        if (reader->bufferedByteCount() > 0)
            m_input.reset(reader);
    }
    finishAsync(kZOK);
}

void ZHTTPProxyClient::finishAsync(ZResult result) {
    ZRef<ZSelector> completion;
    ZRef<ZHTTPMessageInputStream> reader;
    {
        Lock lock(m_lock);
        completion = std::move(m_completion);
        reader = std::move(m_replyReader);
        m_runLoop = nullptr;
    }
    if (reader)
        reader->headCallbacks().removeCallbacksForTarget(static_cast<MObject*>(this));
    performCompletion(std::move(completion), result);
}

void ZHTTPProxyClient::cancelConnect() {
    ZRef<ZHTTPMessageInputStream> reader;
    ZRef<ZOutputStream> output;
    {
        Lock lock(m_lock);
        m_completion = nullptr;
        m_runLoop = nullptr;
        reader = std::move(m_replyReader);
        output = m_output;
    }
    if (reader) {
        reader->headCallbacks().removeCallbacksForTarget(static_cast<MObject*>(this));
        reader->cancelAsyncRead();
    }
    if (MOutputStreamAsyncWrite* writer = output ? ZConformsTo<MOutputStreamAsyncWrite>(output) : nullptr)
        writer->cancelAsyncWrite();
}
