#include "ArborModules/HTTPProto/ZHTTPMessageInputStream.h"

#include <algorithm>
#include <cstring>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborModules/HTTPProto/ZHTTPMessage.h"
#include "ArborModules/HTTPProto/ZHTTPRequest.h"
#include "ArborModules/HTTPProto/ZHTTPResponse.h"

Z_DEFINE_CLASS_NAME(ZHTTPMessageInputStream);

namespace {
constexpr char kLogTag[] = "ZHTTPMessageInputStream";
}

ZHTTPMessageInputStream::ZHTTPMessageInputStream(ZInputStream* stream, bool parseRequests)
    : m_parsesRequests(parseRequests), m_stream(stream),
      m_readAhead(ZMutableData::dataWithCapacity(kReadAheadCapacity)) {}

ZHTTPMessageInputStream::~ZHTTPMessageInputStream() = default;

ZRef<ZHTTPMessageInputStream> ZHTTPMessageInputStream::initWithStream(ZInputStream* stream, bool parseRequests) {
    if (!stream)
        return nullptr;
    ZRef<ZHTTPMessageInputStream> result(new ZHTTPMessageInputStream(stream, parseRequests));
    if (!result->m_readAhead)
        return nullptr;
    return result;
}

void* ZHTTPMessageInputStream::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZHTTPMessageInputStream*>(this);
    if (void* p = ZInputStream::conformsTo(name))
        return p;
    if (name == MStreamSocketInfo::kClassName && ZConformsTo<MStreamSocketInfo>(m_stream))
        return static_cast<MStreamSocketInfo*>(this);
    return nullptr;
}

void ZHTTPMessageInputStream::readMessage(ZRunLoop* runLoop) {
    ZRef<ZHTTPMessageInputStream> keepAlive(this);  // callbacks may drop the last other reference
    Outcomes outcomes;
    {
        Lock lock(m_lock);
        m_runLoop.reset(runLoop);
        if (m_failure.failed()) {
            outcomes.push_back({true, m_failure});
        } else {
            if (!m_parser) {
                m_parser = m_parsesRequests ? ZHTTPMessage::requestParser() : ZHTTPMessage::responseParser();
                m_isHeadOnly = true;
            }
            // Buffered bytes first, all of them in one feed. A feed of no
            // bytes still lets a body of length 0 complete.
            const uint64_t buffered = m_readAhead->length();
            uint64_t consumed = 0;
            if (feedLocked(static_cast<const uint8_t*>(m_readAhead->bytes()), buffered, &consumed, outcomes)) {
                if (consumed > 0)
                    (void)m_readAhead->removeBytesInRange(ZRange{0, consumed});  // the range lies inside the data
                advanceLocked(outcomes);
            }
        }
    }
    fire(outcomes);
}

bool ZHTTPMessageInputStream::feedLocked(const uint8_t* bytes, uint64_t length, uint64_t* consumed,
                                         Outcomes& outcomes) {
    ZResult r = m_parser->appendBytes(bytes, length, consumed, m_isHeadOnly);
    if (r.failed()) {
        failLocked(r, outcomes);
        return false;
    }
    return true;
}

void ZHTTPMessageInputStream::failLocked(ZResult result, Outcomes& outcomes) {
    m_failure = result;
    outcomes.push_back({true, result});
}

void ZHTTPMessageInputStream::advanceLocked(Outcomes& outcomes) {
    if (m_isHeadOnly) {
        if (!m_parser->isHeadComplete()) {
            continueReadingLocked(outcomes);
            return;
        }
        m_isHeadOnly = false;
        m_message = m_parser;
        m_request = nullptr;
        m_response = nullptr;
        if (m_parser->isComplete()) {
            // The head was the whole message (no Content-Length): the next
            // readMessage starts the next message with a fresh parser.
            m_parser = nullptr;
            m_isHeadOnly = true;
        }
        outcomes.push_back({true, kZOK});
        return;
    }
    if (!m_parser->isComplete()) {
        continueReadingLocked(outcomes);
        return;
    }
    m_message = m_parser;
    m_parser = nullptr;
    m_isHeadOnly = true;
    bool isBuilt;
    if (m_parsesRequests) {
        m_request = ZHTTPRequest::requestWithMessage(m_message.get());
        isBuilt = m_request.get() != nullptr;
    } else {
        m_response = ZHTTPResponse::responseWithMessage(m_message.get());
        isBuilt = m_response.get() != nullptr;
    }
    outcomes.push_back({false, isBuilt ? ZResult(kZOK) : ZResult(kZErrFail)});
}

void ZHTTPMessageInputStream::continueReadingLocked(Outcomes& outcomes) {
    if (m_readAhead->length() > 0)
        return;
    m_readCount = 0;
    ZResult r = readSomeAsyncWithCallback(
        m_runLoop.get(), m_readArea, kReadAreaSize, &m_readCount,
        ZSelector::createCompletionCallback(this, &ZHTTPMessageInputStream::readCompleted));
    m_isReading = r.ok();
    if (r.failed())
        failLocked(r, outcomes);
}

void ZHTTPMessageInputStream::readCompleted(ZResult result) {
    ZRef<ZHTTPMessageInputStream> keepAlive(this);
    Outcomes outcomes;
    {
        Lock lock(m_lock);
        if (!m_isReading)
            return;
        m_isReading = false;
        const uint64_t count = std::min<uint64_t>(m_readCount, kReadAreaSize);
        m_readCount = 0;
        if (!m_parser || m_failure.failed())
            return;
        if (m_isCancelled) {
            failLocked(kZErrCancelled, outcomes);
        } else if (count > 0) {
            // Bytes that came with the end of the stream are used first; the
            // next read reports the end.
            uint64_t consumed = 0;
            if (feedLocked(m_readArea, count, &consumed, outcomes)) {
                // Bytes left over belong to the next message; losing them
                // would corrupt it, so the stream fails instead.
                if (consumed < count && m_readAhead->appendBytes(m_readArea + consumed, count - consumed).failed())
                    failLocked(kZErrFail, outcomes);
                else
                    advanceLocked(outcomes);
            }
        } else if (result.failed()) {
            failLocked(result, outcomes);
        } else {
            continueReadingLocked(outcomes);
        }
    }
    fire(outcomes);
}

void ZHTTPMessageInputStream::fire(const Outcomes& outcomes) {
    for (const Outcome& outcome : outcomes) {
        ZCallbackList& list = outcome.isHead ? m_headCallbacks : m_messageCallbacks;
        list.fire(static_cast<MObject*>(static_cast<ZObject*>(this)), outcome.result);
    }
}

ZRef<ZHTTPRequest> ZHTTPMessageInputStream::request() {
    Lock lock(m_lock);
    if (!m_request && m_message) {
        m_request = ZHTTPRequest::requestWithMessage(m_message.get());
        if (!m_request)
            ZLog(kLogTag, this, kZLogDebug, "failed to create request from message");
    }
    return m_request;
}

ZRef<ZHTTPResponse> ZHTTPMessageInputStream::response() {
    Lock lock(m_lock);
    if (!m_response && m_message) {
        m_response = ZHTTPResponse::responseWithMessage(m_message.get());
        if (!m_response)
            ZLog(kLogTag, this, kZLogDebug, "failed to create response from message");
    }
    return m_response;
}

ZResult ZHTTPMessageInputStream::read(void* buffer, uint64_t length, uint64_t& bytesRead) {
    Lock lock(m_lock);
    if (m_isCancelled)
        return kZErrCancelled;
    const uint64_t buffered = m_readAhead->length();
    if (buffered > 0) {
        const uint64_t n = std::min(length, buffered);
        if (n > 0) {
            std::memcpy(buffer, m_readAhead->bytes(), n);
            (void)m_readAhead->removeBytesInRange(ZRange{0, n});  // the range lies inside the data
        }
        addToByteCountLocked(n);
        bytesRead = n;
        return kZOK;
    }
    uint64_t n = 0;
    ZResult r = m_stream->read(buffer, length, n);
    if (n > length)
        n = length;
    if (r.ok() || r == kZErrEOF) {
        addToByteCountLocked(n);
        bytesRead = n;
    }
    return r;
}

ZResult ZHTTPMessageInputStream::waitForData(double seconds) {
    {
        Lock lock(m_lock);
        if (m_isCancelled)
            return kZErrCancelled;
        if (m_readAhead->length() > 0)
            return kZOK;
    }
    return m_stream->waitForData(seconds);
}

ZRef<MRunLoopSource> ZHTTPMessageInputStream::socketInfo() { return m_stream->socketInfo(); }

void ZHTTPMessageInputStream::cancel() {
    ZInputStream::cancel();
    m_stream->cancel();
}

ZRef<ZSocket> ZHTTPMessageInputStream::socket() {
    MStreamSocketInfo* info = ZConformsTo<MStreamSocketInfo>(m_stream);
    return info ? info->socket() : nullptr;
}

uint64_t ZHTTPMessageInputStream::bufferedByteCount() {
    Lock lock(m_lock);
    return m_readAhead->length();
}

ZRef<ZInputStream> ZHTTPMessageInputStream::underlyingStream() const { return m_stream; }
