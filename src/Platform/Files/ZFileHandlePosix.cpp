#include "Platform/Files/ZFileHandlePosix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <new>

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZFileHandlePosix);
Z_REGISTER_IMPLEMENTATION(ZFileHandlePosix, ZFileHandle, &ZFileHandlePosix::create, 1);

namespace {

// Linux moves at most this many bytes in one read or write call.
constexpr size_t kMaximumTransfer = 0x7FFFF000;

// Writes with SIGPIPE blocked on this thread, so that a pipe or socket whose
// reader has gone answers EPIPE instead of ending the process. A SIGPIPE the
// write raises is taken off the pending set before the mask is restored,
// unless one was already pending before (that one belongs to someone else).
ssize_t writeWithoutSigpipe(int fd, const void* bytes, size_t length) {
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t oldMask;
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
    ssize_t n = ::write(fd, bytes, length);
    const int err = errno;
    if (n < 0 && err == EPIPE && !wasPending) {
        const timespec noWait{0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    errno = err;
    return n;
}

}  // namespace

ZRef<ZObject> ZFileHandlePosix::create() { return ZRef<ZObject>(new ZFileHandlePosix); }

ZFileHandlePosix::~ZFileHandlePosix() {
    if (m_fd != kZInvalidNativeFileHandle && m_owns)
        ::close(m_fd);
}

void* ZFileHandlePosix::conformsTo(ZClassName name) {
    return ZConformsToChain<ZFileHandlePosix, ZFileHandle>(this, name);
}

ZResult ZFileHandlePosix::openAtPath(const char* nativePath, OpenMode mode) {
    // Opened without blocking, so that a FIFO without a peer answers at once
    // instead of waiting for one; blocking is restored after the open.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    switch (mode) {
    case OpenMode::reading: flags |= O_RDONLY; break;
    case OpenMode::writing: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenMode::appending: flags |= O_WRONLY | O_CREAT; break;
    }
    int fd;
    do {
        fd = ::open(nativePath, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return ZResultFromErrno(errno);
    // A directory opens for reading here, but it is not a file to read.
    struct stat info;
    int err = fstat(fd, &info) != 0 ? errno : (S_ISDIR(info.st_mode) ? EISDIR : 0);
    if (err != 0) {
        ::close(fd);
        return ZResultFromErrno(err);
    }
    const int statusFlags = fcntl(fd, F_GETFL);
    if (statusFlags == -1 || fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK) == -1) {
        err = errno;
        ::close(fd);
        return ZResultFromErrno(err);
    }
    attachNativeHandle(fd, /*owns=*/true);
    return kZOK;
}

void ZFileHandlePosix::attachNativeHandle(ZNativeFileHandle handle, bool owns) {
    if (m_fd != kZInvalidNativeFileHandle && m_owns)
        ::close(m_fd);
    m_fd = handle < 0 ? kZInvalidNativeFileHandle : handle;
    m_owns = owns;
    // Only pipes and sockets raise SIGPIPE; a descriptor that cannot be
    // examined is treated as one of them.
    struct stat info;
    m_mayRaiseSigpipe = m_fd == kZInvalidNativeFileHandle || fstat(m_fd, &info) != 0 ||
                        S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
}

ZResult ZFileHandlePosix::read(void* buffer, int32_t length, uint64_t* bytesRead) {
    if (m_fd == kZInvalidNativeFileHandle)
        return kZErrFail;
    if (length < 0 || (length > 0 && !buffer))
        return kZErrInvalidArguments;
    const size_t wanted = std::min(static_cast<size_t>(length), kMaximumTransfer);
    ssize_t n;
    do {
        n = ::read(m_fd, buffer, wanted);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return ZResultFromErrno(errno);
    if (bytesRead)
        *bytesRead = static_cast<uint64_t>(n);
    return n == 0 ? ZResult(kZErrEOF) : ZResult(kZOK);
}

ZResult ZFileHandlePosix::write(const void* buffer, uint64_t length, uint64_t* written) {
    if (written)
        *written = 0;
    if (m_fd == kZInvalidNativeFileHandle)
        return kZErrFail;
    if (length > 0 && !buffer)
        return kZErrInvalidArguments;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    uint64_t done = 0;
    ZResult result = kZOK;
    while (done < length) {
        const uint64_t left = length - done;
        const size_t chunk = left < kMaximumTransfer ? static_cast<size_t>(left) : kMaximumTransfer;
        const ssize_t n = m_mayRaiseSigpipe ? writeWithoutSigpipe(m_fd, bytes + done, chunk)
                                            : ::write(m_fd, bytes + done, chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result = ZResultFromErrno(errno);
            break;
        }
        // A device that takes nothing would otherwise be asked forever.
        if (n == 0) {
            result = kZErrFail;
            break;
        }
        done += static_cast<uint64_t>(n);
    }
    if (written)
        *written = done;
    return result;
}

int64_t ZFileHandlePosix::seekToEndOfFile() {
    if (m_fd == kZInvalidNativeFileHandle)
        return -1;
    return ::lseek(m_fd, 0, SEEK_END);
}

ZResult ZFileHandlePosix::seekToFileOffset(int64_t offset) {
    if (m_fd == kZInvalidNativeFileHandle)
        return kZErrFail;
    if (::lseek(m_fd, offset, SEEK_SET) == -1)
        return ZResultFromErrno(errno);
    return kZOK;
}

int64_t ZFileHandlePosix::offsetInFile() {
    if (m_fd == kZInvalidNativeFileHandle)
        return -1;
    return ::lseek(m_fd, 0, SEEK_CUR);
}

ZResult ZFileHandlePosix::closeFile() {
    if (m_fd == kZInvalidNativeFileHandle)
        return kZErrFail;
    const int fd = m_fd;
    // The descriptor is gone after close whatever it answers (also after
    // EINTR on Linux), so it is never closed twice.
    m_fd = kZInvalidNativeFileHandle;
    if (::close(fd) != 0 && errno != EINTR)
        return ZResultFromErrno(errno);
    return kZOK;
}
