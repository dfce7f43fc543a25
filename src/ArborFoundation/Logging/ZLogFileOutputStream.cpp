#include "ArborFoundation/Logging/ZLogFileOutputStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

Z_DEFINE_CLASS_NAME(ZLogFileOutputStream);

ZLogFileOutputStream::ZLogFileOutputStream(int descriptor, bool ownsDescriptor)
    : m_descriptor(descriptor), m_ownsDescriptor(ownsDescriptor) {}

ZLogFileOutputStream::~ZLogFileOutputStream() { close(); }

ZRef<ZLogFileOutputStream> ZLogFileOutputStream::streamWithDescriptor(int descriptor) {
    return ZRef<ZLogFileOutputStream>(new ZLogFileOutputStream(descriptor, /*ownsDescriptor=*/false));
}

ZResult ZLogFileOutputStream::openForAppending(const char* path, bool truncate, ZRef<ZLogFileOutputStream>& out) {
    if (!path || !*path)
        return kZErrInvalidArguments;
    int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    int descriptor;
    do {
        descriptor = ::open(path, flags, 0600);  // a log is its owner's to read
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return ZResultFromLastError();
    ZRef<ZLogFileOutputStream> stream(new ZLogFileOutputStream(descriptor, /*ownsDescriptor=*/true));
    out = std::move(stream);
    return kZOK;
}

void* ZLogFileOutputStream::conformsTo(ZClassName name) {
    return ZConformsToChain<ZLogFileOutputStream, ZOutputStream>(this, name);
}

ZResult ZLogFileOutputStream::write(const void* bytes, uint64_t length) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_descriptor < 0)
        return kZErrEOF;
    const auto* p = static_cast<const char*>(bytes);
    while (length > 0) {
        ssize_t n = ::write(m_descriptor, p, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return kZErrEmpty;
            return ZResultFromLastError();
        }
        if (n == 0)
            return kZErrFail;  // nothing taken and no error: give up rather than spin
        p += n;
        length -= static_cast<uint64_t>(n);
        addToByteCountLocked(static_cast<uint64_t>(n));
    }
    return kZOK;
}

void ZLogFileOutputStream::close() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_descriptor >= 0 && m_ownsDescriptor)
        ::close(m_descriptor);
    m_descriptor = -1;
}
