#include "Platform/Threads/ZWaitHandleEventfd.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Threads/ZMonotonicClock.h"
#include "ArborFoundation/Threads/ZTimeout.h"

Z_DEFINE_CLASS_NAME(ZWaitHandleEventfd);
Z_REGISTER_IMPLEMENTATION(ZWaitHandleEventfd, ZWaitHandle, &ZWaitHandleEventfd::create, 1);

ZRef<ZObject> ZWaitHandleEventfd::create() {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return ZRef<ZObject>(new ZWaitHandleEventfd(fd));
}

ZWaitHandleEventfd::~ZWaitHandleEventfd() { close(m_fd); }

void* ZWaitHandleEventfd::conformsTo(ZClassName name) {
    return ZConformsToChain<ZWaitHandleEventfd, ZWaitHandle, MRunLoopSourceNative, MRunLoopSource>(this, name);
}

void ZWaitHandleEventfd::reset() {
    // Reading a non-blocking eventfd takes the whole count, or fails with
    // EAGAIN when it is already 0.
    uint64_t count = 0;
    while (read(m_fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

void ZWaitHandleEventfd::signal() {
    // Any non-zero count makes the descriptor readable. The count cannot
    // reach its maximum from signals alone, but a write that would block
    // means it is readable already.
    uint64_t one = 1;
    while (write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

ZResult ZWaitHandleEventfd::wait(double seconds) {
    int64_t milliseconds = 0;
    if (!ZTimeoutMilliseconds(seconds, milliseconds))
        return kZErrFail;
    // The deadline is kept on the monotonic clock, in microseconds, so that
    // an interrupted poll waits only for what is left. What is left is
    // rounded up to poll's whole milliseconds: counted from a clock read
    // rounded down, a wait interrupted near its end (a signal) would end up
    // to a millisecond early.
    const bool isLimited = milliseconds != kZNoTimeLimit;
    const int64_t deadline = isLimited ? ZMonotonicMicroseconds() + milliseconds * 1000 : 0;
    for (;;) {
        int timeout = -1;
        if (isLimited) {
            const int64_t left = std::max<int64_t>(deadline - ZMonotonicMicroseconds(), 0);
            timeout = static_cast<int>(std::min<int64_t>((left + 999) / 1000, INT_MAX));
        }
        pollfd entry{m_fd, POLLIN, 0};
        int ready = poll(&entry, 1, timeout);
        if (ready > 0)
            return (entry.revents & POLLIN) ? kZOK : kZErrFail;
        if (ready < 0 && errno != EINTR)
            return kZErrFail;
        if (ready == 0 && isLimited && ZMonotonicMicroseconds() >= deadline)
            return kZErrTimeout;
    }
}
