#include "Platform/Files/ZPipePosix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "ArborFoundation/Files/ZFileHandle.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZPipePosix);
Z_REGISTER_IMPLEMENTATION(ZPipePosix, ZPipe, &ZPipePosix::create, 1);

ZRef<ZObject> ZPipePosix::create() { return ZRef<ZObject>(new ZPipePosix); }

ZPipePosix::ZPipePosix() = default;

ZPipePosix::~ZPipePosix() = default;

void* ZPipePosix::conformsTo(ZClassName name) { return ZConformsToChain<ZPipePosix, ZPipe>(this, name); }

ZResult ZPipePosix::open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return ZResultFromErrno(errno);
    ZRef<ZFileHandle> readEnd = ZFileHandle::fileHandleWithNativeHandle(fds[0], /*owns=*/true);
    if (!readEnd) {
        ::close(fds[0]);
        ::close(fds[1]);
        return kZErrFail;
    }
    ZRef<ZFileHandle> writeEnd = ZFileHandle::fileHandleWithNativeHandle(fds[1], /*owns=*/true);
    if (!writeEnd) {
        ::close(fds[1]);
        return kZErrFail;  // the read end closes with its object
    }
    m_readEnd = std::move(readEnd);
    m_writeEnd = std::move(writeEnd);
    return kZOK;
}

ZRef<ZFileHandle> ZPipePosix::fileHandleForReading() { return m_readEnd; }

ZRef<ZFileHandle> ZPipePosix::fileHandleForWriting() { return m_writeEnd; }
