#include "ArborModules/HTTPProto/ZHTTPBufferedInputStream.h"

#include <algorithm>
#include <cstring>

#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborModules/HTTPProto/ZHTTPMessage.h"

Z_DEFINE_CLASS_NAME(ZHTTPBufferedInputStream);

ZHTTPBufferedInputStream::ZHTTPBufferedInputStream(ZInputStream* stream) : m_stream(stream) {}

ZHTTPBufferedInputStream::~ZHTTPBufferedInputStream() = default;

ZRef<ZHTTPBufferedInputStream> ZHTTPBufferedInputStream::initWithStream(ZInputStream* stream) {
    if (!stream)
        return nullptr;
    return ZRef<ZHTTPBufferedInputStream>(new ZHTTPBufferedInputStream(stream));
}

void* ZHTTPBufferedInputStream::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZHTTPBufferedInputStream*>(this);
    if (void* p = ZInputStream::conformsTo(name))
        return p;
    if (name == MStreamSocketInfo::kClassName && ZConformsTo<MStreamSocketInfo>(m_stream))
        return static_cast<MStreamSocketInfo*>(this);
    return nullptr;
}

ZResult ZHTTPBufferedInputStream::readHead(ZHTTPMessage* parser) {
    if (!parser)
        return kZErrInvalidArguments;
    std::vector<uint8_t> block;
    while (!parser->isHeadComplete()) {
        double seconds;
        {
            Lock lock(m_lock);
            if (m_isCancelled)
                return kZErrCancelled;
            if (m_offset < m_buffer.size()) {
                // Feed what is buffered; the parser leaves the bytes after
                // the head, which stay for the body.
                uint64_t consumed = 0;
                ZResult r = parser->appendBytes(m_buffer.data() + m_offset, m_buffer.size() - m_offset, &consumed,
                                                /*headOnly=*/true);
                if (r.failed())
                    return r;
                m_offset += static_cast<size_t>(consumed);
                if (m_offset == m_buffer.size()) {
                    m_buffer.clear();
                    m_offset = 0;
                }
                continue;
            }
            seconds = m_timeout;
        }
        ZResult r = m_stream->waitForData(seconds);
        if (r == ZResult(kZErrEmpty))
            return kZErrTimeout;
        if (r.failed())
            return r;
        block.resize(kHeadReadSize);
        uint64_t got = 0;
        r = m_stream->read(block.data(), block.size(), got);
        if (r == ZResult(kZErrEmpty))
            continue;
        if (r.failed())
            return r;
        if (got == 0)
            continue;
        Lock lock(m_lock);
        m_buffer.insert(m_buffer.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    }
    return kZOK;
}

void ZHTTPBufferedInputStream::unread(const void* bytes, uint64_t length) {
    if (!bytes || length == 0)
        return;
    Lock lock(m_lock);
    const auto* p = static_cast<const uint8_t*>(bytes);
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_offset));
    m_offset = 0;
    m_buffer.insert(m_buffer.begin(), p, p + length);
}

uint64_t ZHTTPBufferedInputStream::bufferedByteCount() {
    Lock lock(m_lock);
    return m_buffer.size() - m_offset;
}

ZResult ZHTTPBufferedInputStream::read(void* buffer, uint64_t length, uint64_t& bytesRead) {
    {
        Lock lock(m_lock);
        if (m_isCancelled)
            return kZErrCancelled;
        if (m_offset < m_buffer.size()) {
            const uint64_t n = std::min<uint64_t>(length, m_buffer.size() - m_offset);
            std::memcpy(buffer, m_buffer.data() + m_offset, static_cast<size_t>(n));
            m_offset += static_cast<size_t>(n);
            if (m_offset == m_buffer.size()) {
                m_buffer.clear();
                m_offset = 0;
            }
            bytesRead = n;
            addToByteCountLocked(n);
            return kZOK;
        }
    }
    uint64_t got = 0;
    ZResult r = m_stream->read(buffer, length, got);
    if (r.ok()) {
        bytesRead = got;
        Lock lock(m_lock);
        addToByteCountLocked(got);
    }
    return r;
}

ZResult ZHTTPBufferedInputStream::waitForData(double seconds) {
    {
        Lock lock(m_lock);
        if (m_isCancelled)
            return kZErrCancelled;
        if (m_offset < m_buffer.size())
            return kZOK;
    }
    return m_stream->waitForData(seconds);
}

void ZHTTPBufferedInputStream::setTimeout(double seconds) {
    ZInputStream::setTimeout(seconds);
    m_stream->setTimeout(seconds);
}

ZRef<MRunLoopSource> ZHTTPBufferedInputStream::socketInfo() { return m_stream->socketInfo(); }

void ZHTTPBufferedInputStream::cancel() {
    ZInputStream::cancel();
    m_stream->cancel();
}

ZRef<ZSocket> ZHTTPBufferedInputStream::socket() {
    MStreamSocketInfo* info = ZConformsTo<MStreamSocketInfo>(m_stream);
    return info ? info->socket() : nullptr;
}
