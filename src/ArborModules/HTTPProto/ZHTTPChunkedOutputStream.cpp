#include "ArborModules/HTTPProto/ZHTTPChunkedOutputStream.h"

#include <cstdio>

#include "ArborFoundation/Runtime/ZSelector.h"

Z_DEFINE_CLASS_NAME(ZHTTPChunkedOutputStream);

namespace {
constexpr char kLastChunk[] = "0\r\n\r\n";
}

ZHTTPChunkedOutputStream::ZHTTPChunkedOutputStream(ZOutputStream* stream) : m_stream(stream) {}

ZHTTPChunkedOutputStream::~ZHTTPChunkedOutputStream() = default;

ZRef<ZHTTPChunkedOutputStream> ZHTTPChunkedOutputStream::initWithStream(ZOutputStream* stream) {
    if (!stream)
        return nullptr;
    return ZRef<ZHTTPChunkedOutputStream>(new ZHTTPChunkedOutputStream(stream));
}

void* ZHTTPChunkedOutputStream::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZHTTPChunkedOutputStream*>(this);
    if (void* p = ZOutputStream::conformsTo(name))
        return p;
    if (name == MOutputStreamAsyncWrite::kClassName && ZConformsTo<MOutputStreamAsyncWrite>(m_stream))
        return static_cast<MOutputStreamAsyncWrite*>(this);
    return nullptr;
}

ZResult ZHTTPChunkedOutputStream::encodeChunk(const void* bytes, uint64_t length, std::string& out) {
    out.clear();
    if (length == 0)
        return kZOK;
    if (!bytes)
        return kZErrInvalidArguments;
    char size[24];
    const int n = std::snprintf(size, sizeof size, "%llX\r\n", static_cast<unsigned long long>(length));
    if (n <= 0)
        return kZErrFail;
    // length + the size line + the closing CR LF must fit in memory.
    if (length > out.max_size() - static_cast<uint64_t>(n) - 2)
        return kZErrOverflow;
    out.reserve(static_cast<size_t>(length) + static_cast<size_t>(n) + 2);
    out.append(size, static_cast<size_t>(n));
    out.append(static_cast<const char*>(bytes), static_cast<size_t>(length));
    out.append("\r\n", 2);
    return kZOK;
}

ZResult ZHTTPChunkedOutputStream::write(const void* bytes, uint64_t length) {
    Lock lock(m_lock);
    if (m_isCancelled)
        return kZErrCancelled;
    if (m_isFinished)
        return kZErrEOF;
    if (length == 0)
        return kZOK;
    std::string chunk;
    ZResult r = encodeChunk(bytes, length, chunk);
    if (r.failed())
        return r;
    r = m_stream->write(chunk.data(), chunk.size());
    if (r.ok())
        addToByteCountLocked(length);
    return r;
}

ZResult ZHTTPChunkedOutputStream::finish() {
    Lock lock(m_lock);
    if (m_isCancelled)
        return kZErrCancelled;
    if (m_isFinished)
        return kZOK;
    ZResult r = m_stream->write(kLastChunk, sizeof kLastChunk - 1);
    if (r.ok())
        m_isFinished = true;
    return r;
}

bool ZHTTPChunkedOutputStream::isFinished() {
    Lock lock(m_lock);
    return m_isFinished;
}

ZResult ZHTTPChunkedOutputStream::writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length,
                                             ZRef<ZSelector> completion) {
    Lock lock(m_lock);
    MOutputStreamAsyncWrite* async = ZConformsTo<MOutputStreamAsyncWrite>(m_stream);
    if (!async)
        return kZErrNotImplemented;
    if (m_isCancelled)
        return kZErrCancelled;
    if (m_isFinished)
        return kZErrEOF;
    std::string chunk;
    ZResult r = encodeChunk(bytes, length, chunk);
    if (r.failed())
        return r;
    // The wrapped stream copies the bytes before it returns.
    return async->writeAsync(runLoop, chunk.data(), chunk.size(), std::move(completion));
}

void ZHTTPChunkedOutputStream::cancelAsyncWrite() {
    Lock lock(m_lock);
    if (MOutputStreamAsyncWrite* async = ZConformsTo<MOutputStreamAsyncWrite>(m_stream))
        async->cancelAsyncWrite();
}

void ZHTTPChunkedOutputStream::cancel() {
    ZOutputStream::cancel();
    m_stream->cancel();
}
