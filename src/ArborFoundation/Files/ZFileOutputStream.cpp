#include "ArborFoundation/Files/ZFileOutputStream.h"

#include <new>
#include <utility>

#include "ArborFoundation/Files/ZFileHandle.h"

Z_DEFINE_CLASS_NAME(ZFileOutputStream);

ZFileOutputStream::ZFileOutputStream() = default;

ZFileOutputStream::~ZFileOutputStream() = default;

ZRef<ZFileOutputStream> ZFileOutputStream::streamWithPath(const ZString* path) {
    ZRef<ZFileOutputStream> stream(new ZFileOutputStream);
    if (stream->openAtPath(path).failed())
        return nullptr;
    return stream;
}

ZRef<ZFileOutputStream> ZFileOutputStream::streamWithFileHandle(ZFileHandle* handle) {
    if (!handle)
        return nullptr;
    ZRef<ZFileOutputStream> stream(new ZFileOutputStream);
    if (stream->setFileHandle(handle).failed())
        return nullptr;
    return stream;
}

ZRef<ZFileOutputStream> ZFileOutputStream::streamWithStandardOutput() {
    ZRef<ZFileHandle> handle = ZFileHandle::fileHandleWithStandardOutput();
    return streamWithFileHandle(handle.get());
}

void* ZFileOutputStream::conformsTo(ZClassName name) {
    return ZConformsToChain<ZFileOutputStream, ZOutputStream, MOutputStreamFlush>(this, name);
}

ZResult ZFileOutputStream::write(const void* bytes, uint64_t length) {
    Lock lock(m_lock);
    if (!m_handle)
        return kZErrFail;
    uint64_t written = 0;
    ZResult result = m_handle->write(bytes, length, &written);
    addToByteCountLocked(written);
    if (result.ok() && written < length)
        return kZErrEOF;
    return result;
}

ZResult ZFileOutputStream::setFileHandle(ZFileHandle* handle) {
    ZRef<ZFileHandle> kept(handle);
    Lock lock(m_lock);
    std::swap(m_handle, kept);
    lock.unlock();  // the previous handle is released unlocked
    return handle ? ZResult(kZOK) : ZResult(kZErrFail);
}

ZResult ZFileOutputStream::openAtPath(const ZString* path) {
    ZRef<ZFileHandle> handle = ZFileHandle::fileHandleForWritingAtPath(path);
    return setFileHandle(handle.get());
}

ZResult ZFileOutputStream::seekToOffset(int64_t offset) {
    if (offset < 0)
        return kZErrFail;
    Lock lock(m_lock);
    if (!m_handle)
        return kZErrFail;
    return m_handle->seekToFileOffset(offset);
}

int64_t ZFileOutputStream::offset() {
    Lock lock(m_lock);
    return m_handle ? m_handle->offsetInFile() : -1;
}

int64_t ZFileOutputStream::seekToEnd() {
    Lock lock(m_lock);
    return m_handle ? m_handle->seekToEndOfFile() : -1;
}

ZResult ZFileOutputStream::flush() {
    Lock lock(m_lock);
    return m_handle ? m_handle->synchronizeFile() : ZResult(kZErrFail);
}
