#include "ArborFoundation/Files/ZFileInputStream.h"

#include <new>
#include <utility>

#include "ArborFoundation/Files/ZFileHandle.h"

Z_DEFINE_CLASS_NAME(ZFileInputStream);

namespace {

// The largest request a file handle takes: a signed 32-bit count.
constexpr uint64_t kMaximumReadLength = 0x7FFFFFFF;

}  // namespace

ZFileInputStream::ZFileInputStream() = default;

ZFileInputStream::~ZFileInputStream() = default;

ZRef<ZFileInputStream> ZFileInputStream::streamWithPath(const ZString* path) {
    ZRef<ZFileInputStream> stream(new ZFileInputStream);
    if (stream->openAtPath(path).failed())
        return nullptr;
    return stream;
}

ZRef<ZFileInputStream> ZFileInputStream::streamWithFileHandle(ZFileHandle* handle) {
    if (!handle)
        return nullptr;
    ZRef<ZFileInputStream> stream(new ZFileInputStream);
    if (stream->setFileHandle(handle).failed())
        return nullptr;
    return stream;
}

void* ZFileInputStream::conformsTo(ZClassName name) {
    return ZConformsToChain<ZFileInputStream, ZInputStream, MStreamSeeking>(this, name);
}

ZResult ZFileInputStream::setFileHandle(ZFileHandle* handle) {
    ZRef<ZFileHandle> kept(handle);
    Lock lock(m_lock);
    std::swap(m_handle, kept);
    lock.unlock();  // the previous handle is released unlocked
    return handle ? ZResult(kZOK) : ZResult(kZErrFail);
}

ZResult ZFileInputStream::openAtPath(const ZString* path) {
    ZRef<ZFileHandle> handle = ZFileHandle::fileHandleForReadingAtPath(path);
    return setFileHandle(handle.get());
}

ZResult ZFileInputStream::waitForData(double seconds) {
    Lock lock(m_lock);
    if (!m_handle)
        return kZErrFail;
    return m_handle->waitForData(seconds);
}

ZResult ZFileInputStream::read(void* buffer, uint64_t length, uint64_t& bytesRead) {
    Lock lock(m_lock);
    if (!m_handle)
        return kZErrFail;
    const uint64_t wanted = length < kMaximumReadLength ? length : kMaximumReadLength;
    uint64_t n = 0;
    ZResult result = m_handle->read(buffer, static_cast<int32_t>(wanted), &n);
    if (result == kZOK || result == kZErrEOF) {
        bytesRead = n;
        addToByteCountLocked(n);
    }
    return result;
}

ZRef<MRunLoopSource> ZFileInputStream::socketInfo() {
    Lock lock(m_lock);
    return ZRef<MRunLoopSource>(ZConformsTo<MRunLoopSource>(m_handle));
}

void ZFileInputStream::cancel() {
    ZInputStream::cancel();
    Lock lock(m_lock);
    if (m_handle)
        (void)m_handle->closeFile();  // cancelling: the handle is closed either way
}

ZResult ZFileInputStream::seek(uint64_t position) {
    Lock lock(m_lock);
    if (!m_handle)
        return kZErrFail;
    return m_handle->seekToFileOffset(static_cast<int64_t>(position));
}

uint64_t ZFileInputStream::position() {
    Lock lock(m_lock);
    if (!m_handle)
        return UINT64_MAX;
    return static_cast<uint64_t>(m_handle->offsetInFile());
}

uint64_t ZFileInputStream::seekToEnd() {
    Lock lock(m_lock);
    if (!m_handle)
        return UINT64_MAX;
    return static_cast<uint64_t>(m_handle->seekToEndOfFile());
}
