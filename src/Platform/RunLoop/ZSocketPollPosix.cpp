#include "Platform/RunLoop/ZSocketPollPosix.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/MRunLoopSource.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZSocketPollPosix);
Z_REGISTER_IMPLEMENTATION(ZSocketPollPosix, ZSocketPoll, &ZSocketPollPosix::create, 1);

namespace {
constexpr const char* kTag = "ZSocketPollPosix";
}

struct ZSocketPollPosix::Native {
    // The working copy of the entries, kept from one wait to the next while
    // the set does not change: each source retained, so its descriptor is
    // not closed and reused under a wait.
    std::vector<ZRef<MRunLoopSourceNative>> sources;
    std::vector<uint32_t> events;
    // The generations the copy was taken at; 0 when there is none.
    uint64_t membershipGeneration = 0;
    uint64_t eventsGeneration = 0;
    // The descriptors waited on; the wake descriptor comes last.
    std::vector<pollfd> fds;
    // For each copy index the position of its descriptor in fds, or -1.
    std::vector<ptrdiff_t> sourceFd;
    // Where the next report starts when the last one was cut off at the
    // caller's maximum, so that no source is starved by those before it.
    size_t reportStart = 0;
};

ZRef<ZObject> ZSocketPollPosix::create() {
    return ZRef<ZObject>(new ZSocketPollPosix());
}

ZSocketPollPosix::ZSocketPollPosix() : m_native(std::make_unique<Native>()) {
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0)
        ZLog(kTag, this, kZLogDebug, "eventfd failed %d", errno);
}

ZSocketPollPosix::~ZSocketPollPosix() {
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void* ZSocketPollPosix::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSocketPollPosix, ZSocketPoll>(this, name);
}

bool ZSocketPollPosix::acceptsSource(MRunLoopSourceNative* source) {
    return source != nullptr;
}

int64_t ZSocketPollPosix::indexOfSourceLocked(MRunLoopSourceNative* source) const {
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].source.get() == source)
            return static_cast<int64_t>(i);
    }
    return -1;
}

ZResult ZSocketPollPosix::addSource(MRunLoopSourceNative* source, uint32_t events) {
    if (!source)
        return kZErrInvalidArguments;
    bool mustWake = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        int64_t index = indexOfSourceLocked(source);
        if (index >= 0) {
            m_entries[index].events = events;
            m_eventsGeneration.fetch_add(1);
        } else {
            m_entries.push_back(Entry{ZRef<MRunLoopSourceNative>(source), events});
            m_membershipGeneration.fetch_add(1);
        }
        mustWake = m_isPolling.load();
    }
    if (mustWake)
        wakeUp();
    return kZOK;
}

ZResult ZSocketPollPosix::modifySource(MRunLoopSourceNative* source, uint32_t events) {
    // Released outside the lock: the last release runs the source's teardown.
    ZRef<MRunLoopSourceNative> removed;
    bool mustWake = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        int64_t index = indexOfSourceLocked(source);
        if (index < 0)
            return kZOK;
        if (events & (kZRunLoopEventRead | kZRunLoopEventWrite)) {
            m_entries[index].events = events;
            m_eventsGeneration.fetch_add(1);
        } else {
            removed = std::move(m_entries[index].source);
            m_entries.erase(m_entries.begin() + index);
            m_membershipGeneration.fetch_add(1);
        }
        mustWake = m_isPolling.load();
    }
    if (mustWake)
        wakeUp();
    if (removed)
        dropStaleWorkingSet();
    return kZOK;
}

ZResult ZSocketPollPosix::removeSource(MRunLoopSourceNative* source) {
    ZRef<MRunLoopSourceNative> removed;  // released outside the lock
    bool mustWake = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        int64_t index = indexOfSourceLocked(source);
        if (index < 0)
            return kZErrFail;
        removed = std::move(m_entries[index].source);
        m_entries.erase(m_entries.begin() + index);
        m_membershipGeneration.fetch_add(1);
        mustWake = m_isPolling.load();
    }
    if (mustWake)
        wakeUp();
    dropStaleWorkingSet();
    return kZOK;
}

std::vector<ZRef<MRunLoopSourceNative>> ZSocketPollPosix::takeStaleSourcesPolling() {
    std::vector<ZRef<MRunLoopSourceNative>> stale;
    Native& native = *m_native;
    if (native.membershipGeneration != 0 && native.membershipGeneration != m_membershipGeneration.load()) {
        stale.swap(native.sources);
        native.membershipGeneration = 0;
    }
    return stale;
}

void ZSocketPollPosix::dropStaleWorkingSet() {
    std::vector<ZRef<MRunLoopSourceNative>> stale;  // released after the unlock
    std::unique_lock<std::mutex> polling(m_pollingLock, std::try_to_lock);
    if (!polling.owns_lock())
        return;  // the poll holding it lets go of them when it ends
    stale = takeStaleSourcesPolling();
    polling.unlock();
}

bool ZSocketPollPosix::canWakeUp() {
    return m_wakeFd >= 0;
}

void ZSocketPollPosix::wakeUp() {
    if (m_wakeFd < 0)
        return;
    // Adds one to the counter; the descriptor stays readable until the poll
    // drains it, so a wake-up given before the wait begins is not lost. The
    // write fails only when the counter is near its maximum, which a pending
    // wake-up already covers.
    uint64_t one = 1;
    ssize_t written = ::write(m_wakeFd, &one, sizeof(one));
    (void)written;
}

namespace {

// What one descriptor's poll answer means for a source registered for the
// events: read and write as asked, error and hang-up always. An error or
// hang-up alone is reported with the registered event, so the handler hears
// of it.
uint32_t eventsFromRevents(short revents, uint32_t registered) {
    uint32_t events = 0;
    if ((revents & (POLLIN | POLLPRI)) && (registered & kZRunLoopEventRead))
        events |= kZRunLoopEventRead;
    if ((revents & POLLOUT) && (registered & kZRunLoopEventWrite))
        events |= kZRunLoopEventWrite;
    if (revents & (POLLERR | POLLNVAL))
        events |= kZRunLoopEventError;
    if (revents & POLLHUP)
        events |= kZRunLoopEventHangUp;
    if (events != 0 && (events & (kZRunLoopEventRead | kZRunLoopEventWrite)) == 0)
        events |= registered & (kZRunLoopEventRead | kZRunLoopEventWrite);
    return events;
}

}  // namespace

ZResult ZSocketPollPosix::poll(ZSocketPollEvent* pairs, int32_t maximum, int32_t* count,
                               int64_t timeoutMicroseconds) {
    if (count)
        *count = 0;
    if (!pairs || maximum < 0)
        return kZErrInvalidArguments;
    // References the working copy lets go of; released after every lock, as
    // a last release may run a source's teardown, which may change the set.
    std::vector<ZRef<MRunLoopSourceNative>> released;
    std::unique_lock<std::mutex> polling(m_pollingLock);
    Native& native = *m_native;
    // A set unchanged since the working copy was taken needs no copy, and so
    // not the set's lock: the wait is announced first, then the generations
    // are read. A change counts its generation up under m_lock before it
    // looks at m_isPolling (all sequentially consistent), so a change this
    // look misses sees the announcement and wakes the wait.
    m_isPolling.store(true);
    if (native.membershipGeneration != m_membershipGeneration.load() ||
        native.eventsGeneration != m_eventsGeneration.load()) {
        std::lock_guard<std::mutex> guard(m_lock);
        const uint64_t membership = m_membershipGeneration.load();
        const uint64_t events = m_eventsGeneration.load();
        if (native.membershipGeneration != membership) {
            released.swap(native.sources);
            native.sources.reserve(m_entries.size());
            native.events.clear();
            for (const Entry& entry : m_entries) {
                native.sources.push_back(entry.source);
                native.events.push_back(entry.events);
            }
            native.membershipGeneration = membership;
            native.eventsGeneration = events;
        } else if (native.eventsGeneration != events) {
            // Same sources in the same order: only their events moved.
            for (size_t i = 0; i < m_entries.size(); ++i)
                native.events[i] = m_entries[i].events;
            native.eventsGeneration = events;
        }
    }

    // Ask for the descriptors without the lock: a source may take locks of
    // its own to answer.
    const size_t n = native.sources.size();
    native.fds.clear();
    native.sourceFd.assign(n, -1);
    for (size_t i = 0; i < n; ++i) {
        ZNativeHandle fd = native.sources[i]->nativeHandle();
        if (fd < 0)
            continue;
        short wanted = 0;
        if (native.events[i] & kZRunLoopEventRead)
            wanted |= POLLIN;
        if (native.events[i] & kZRunLoopEventWrite)
            wanted |= POLLOUT;
        native.sourceFd[i] = static_cast<ptrdiff_t>(native.fds.size());
        native.fds.push_back(pollfd{fd, wanted, 0});
    }
    const ptrdiff_t wakeIndex = m_wakeFd >= 0 ? static_cast<ptrdiff_t>(native.fds.size()) : -1;
    if (m_wakeFd >= 0)
        native.fds.push_back(pollfd{m_wakeFd, POLLIN, 0});

    timespec timeout{};
    timespec* timeoutPointer = nullptr;
    if (timeoutMicroseconds >= 0) {
        timeout.tv_sec = static_cast<time_t>(timeoutMicroseconds / 1000000);
        timeout.tv_nsec = static_cast<long>(timeoutMicroseconds % 1000000) * 1000;
        timeoutPointer = &timeout;
    }
    int ready = ::ppoll(native.fds.data(), native.fds.size(), timeoutPointer, nullptr);
    // A change after this does not need to wake anyone: the next poll sees it.
    m_isPolling.store(false);
    const int err = ready < 0 ? errno : 0;

    int32_t filled = 0;
    if (ready > 0) {
        if (wakeIndex >= 0 && native.fds[wakeIndex].revents != 0) {
            uint64_t counter = 0;
            ssize_t got = ::read(m_wakeFd, &counter, sizeof(counter));
            (void)got;
        }
        // Report in registration order from reportStart, wrapping around.
        // (A start left beyond a set that shrank since wraps as before; the
        // walk itself steps without a division.)
        const size_t reportStart =
            native.reportStart < n || n == 0 ? native.reportStart : native.reportStart % n;
        size_t nextStart = 0;
        for (size_t k = 0, i = reportStart; k < n; ++k, i = i + 1 < n ? i + 1 : 0) {
            if (native.sourceFd[i] < 0)
                continue;
            uint32_t events = eventsFromRevents(native.fds[native.sourceFd[i]].revents, native.events[i]);
            if (events == 0)
                continue;
            if (filled >= maximum) {
                // More are ready than the caller takes: start with this one next.
                nextStart = i;
                break;
            }
            pairs[filled].source = native.sources[i].get();
            pairs[filled].events = events;
            ++filled;
        }
        native.reportStart = nextStart;
    }

    // A source removed while this poll held the working copy is let go of
    // now; one removed after the check below, once the lock is given up.
    const uint64_t checkedMembership = m_membershipGeneration.load();
    {
        std::vector<ZRef<MRunLoopSourceNative>> stale = takeStaleSourcesPolling();
        for (ZRef<MRunLoopSourceNative>& source : stale)
            released.push_back(std::move(source));
    }
    polling.unlock();
    if (m_membershipGeneration.load() != checkedMembership)
        dropStaleWorkingSet();
    released.clear();

    if (ready < 0) {
        // A signal ends the wait like a wake-up does.
        if (err == EINTR)
            return kZErrEmpty;
        ZLog(kTag, this, kZLogDebug, "poll err %d", err);
        return ZResultFromErrno(err);
    }
    if (filled == 0)
        return kZErrEmpty;
    if (count)
        *count = filled;
    return kZOK;
}
