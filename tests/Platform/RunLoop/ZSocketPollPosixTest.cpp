#include "Platform/RunLoop/ZSocketPollPosix.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "ArborFoundation/RunLoop/MRunLoopSource.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "Support/ZBlockedSystemCall.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A native source with whatever descriptor the test gives it (not owned).
class ZFixedSource : public ZObject, public MRunLoopSourceNative {
    Z_DECLARE_CLASS();

public:
    explicit ZFixedSource(int fd) : m_fd(fd) {}
    void setDescriptor(int fd) { m_fd.store(fd); }
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZFixedSource*>(this);
        if (void* p = ZObject::conformsTo(name))
            return p;
        if (name == MRunLoopSourceNative::kClassName)
            return static_cast<MRunLoopSourceNative*>(this);
        return nullptr;
    }
    ZNativeHandle nativeHandle() override { return m_fd.load(); }

protected:
    ~ZFixedSource() override = default;

private:
    std::atomic<int> m_fd;
};
Z_DEFINE_CLASS_NAME(ZFixedSource);

struct SocketPair {
    SocketPair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        mine = ZSocket::socketWithDescriptor(fds[0]);
        peer = ZSocket::socketWithDescriptor(fds[1]);
    }
    void send() {
        char byte = 'x';
        EXPECT_EQ(::write(peer->nativeHandle(), &byte, 1), 1);
    }
    ZRef<ZSocket> mine;
    ZRef<ZSocket> peer;
};

// Starts a poll of up to 20 s on its own thread (four pairs) and returns once
// it waits in ppoll, or after 5 s when that cannot be seen.
template <typename Poll>
std::thread startLongPoll(Poll* poll, ZSocketPollEvent* pairs, int32_t& count, ZResult& waited) {
    std::atomic<pid_t> pollerId{0};
    std::thread poller([&pollerId, poll, pairs, &count, &waited] {
        pollerId.store(static_cast<pid_t>(::syscall(SYS_gettid)));
        waited = poll->poll(pairs, 4, &count, 20'000'000);
    });
    while (pollerId.load() == 0)
        std::this_thread::yield();
    (void)ZWaitUntilBlockedIn(pollerId.load(), SYS_ppoll, std::chrono::seconds(5));
    return poller;
}

ZRef<ZSocketPoll> makePoll() {
    ZRef<ZSocketPoll> poll = ZSocketPoll::create();
    EXPECT_TRUE(poll);
    EXPECT_STREQ(poll ? poll->className() : "", "ZSocketPollPosix");
    return poll;
}

TEST(ZSocketPollPosixTest, SetOperationsAnswerAsDocumented) {
    ZRef<ZSocketPoll> poll = makePoll();
    SocketPair pair;
    ZSocket* socket = pair.mine.get();
    EXPECT_TRUE(poll->acceptsSource(socket));
    EXPECT_FALSE(poll->acceptsSource(nullptr));
    EXPECT_EQ(poll->modifySource(socket, kZRunLoopEventRead), kZOK);  // absent: nothing to do
    EXPECT_EQ(poll->removeSource(socket), kZErrFail);
    EXPECT_EQ(poll->addSource(socket, kZRunLoopEventRead), kZOK);
    EXPECT_EQ(pair.mine->retainCount(), 2);
    EXPECT_EQ(poll->addSource(socket, kZRunLoopEventWrite), kZOK);  // replaces the mask
    EXPECT_EQ(pair.mine->retainCount(), 2);
    // A mask with neither read nor write takes the source out.
    EXPECT_EQ(poll->modifySource(socket, kZRunLoopEventError), kZOK);
    EXPECT_EQ(pair.mine->retainCount(), 1);
    EXPECT_EQ(poll->removeSource(socket), kZErrFail);
    EXPECT_EQ(poll->addSource(nullptr, kZRunLoopEventRead), kZErrInvalidArguments);
}

TEST(ZSocketPollPosixTest, ReadinessMapsOntoEventMasks) {
    struct Case {
        const char* name;
        uint32_t registered;
        bool send;
        bool closePeer;
        uint32_t expected;  // 0: nothing reported
    };
    const Case cases[] = {
        {"idle reader", kZRunLoopEventRead, false, false, 0},
        {"data for a reader", kZRunLoopEventRead, true, false, kZRunLoopEventRead},
        {"writer", kZRunLoopEventWrite, false, false, kZRunLoopEventWrite},
        {"reader and writer with data", kZRunLoopEventRead | kZRunLoopEventWrite, true, false,
         kZRunLoopEventRead | kZRunLoopEventWrite},
        {"reader after hang-up", kZRunLoopEventRead, false, true, kZRunLoopEventRead | kZRunLoopEventHangUp},
        {"writer after hang-up", kZRunLoopEventWrite, false, true, kZRunLoopEventWrite | kZRunLoopEventHangUp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<ZSocketPoll> poll = makePoll();
        SocketPair pair;
        if (c.send)
            pair.send();
        if (c.closePeer)
            pair.peer->close();
        ASSERT_EQ(poll->addSource(pair.mine.get(), c.registered), kZOK);
        ZSocketPollEvent pairs[4];
        int32_t count = -1;
        ZResult result = poll->poll(pairs, 4, &count, 0);
        // The wake-up of addSource alone is not an event.
        if (result == kZErrEmpty && c.expected != 0)
            result = poll->poll(pairs, 4, &count, 0);
        if (c.expected == 0) {
            EXPECT_EQ(result, kZErrEmpty);
            EXPECT_EQ(count, 0);
            continue;
        }
        ASSERT_EQ(result, kZOK);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(pairs[0].source, static_cast<MRunLoopSourceNative*>(pair.mine.get()));
        EXPECT_EQ(pairs[0].events, c.expected);
    }
}

TEST(ZSocketPollPosixTest, InvalidDescriptorIsReportedAsAnError) {
    ZRef<ZSocketPoll> poll = makePoll();
    // No process has this many descriptors open in a test run.
    ZRef<ZFixedSource> stale(new ZFixedSource(65000));
    ZRef<ZFixedSource> none(new ZFixedSource(kZNoNativeHandle));
    EXPECT_TRUE(poll->addSource(stale.get(), kZRunLoopEventRead).ok());
    EXPECT_TRUE(poll->addSource(none.get(), kZRunLoopEventRead).ok());
    ZSocketPollEvent pairs[4];
    int32_t count = 0;
    ASSERT_EQ(poll->poll(pairs, 4, &count, 1000), kZOK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(pairs[0].source, static_cast<MRunLoopSourceNative*>(stale.get()));
    EXPECT_EQ(pairs[0].events, kZRunLoopEventRead | kZRunLoopEventError);
}

TEST(ZSocketPollPosixTest, WakeUpEndsAWaitAndIsNotLostBeforeIt) {
    ZRef<ZSocketPoll> poll = makePoll();
    ZSocketPollEvent pairs[4];
    int32_t count = 0;
    EXPECT_EQ(poll->poll(pairs, 4, &count, 0), kZErrEmpty);

    // Given before the wait: the wait returns at once.
    poll->wakeUp();
    auto start = Clock::now();
    EXPECT_EQ(poll->poll(pairs, 4, &count, 60'000'000), kZErrEmpty);
    EXPECT_LT(Clock::now() - start, 30s);

    // Given during a wait without limit.
    std::thread waker([&] {
        std::this_thread::sleep_for(50ms);
        poll->wakeUp();
    });
    start = Clock::now();
    EXPECT_EQ(poll->poll(pairs, 4, &count, -1), kZErrEmpty);
    EXPECT_LT(Clock::now() - start, 30s);
    waker.join();

    // Consumed: the next short wait times out.
    EXPECT_EQ(poll->poll(pairs, 4, &count, 1000), kZErrEmpty);
}

// The poll set with its wake-ups counted.
class ZCountingPoll : public ZSocketPollPosix {
public:
    void wakeUp() override {
        ++wakes;
        ZSocketPollPosix::wakeUp();
    }
    std::atomic<int> wakes{0};

protected:
    ~ZCountingPoll() override = default;
};

// A change of the set wakes only a poll in progress (a later poll takes the
// set as it is then), and a change made while one waits is never lost.
TEST(ZSocketPollPosixTest, ChangesWakeOnlyAWaitingPoll) {
    ZRef<ZCountingPoll> poll(new ZCountingPoll());
    SocketPair idle, ready;
    ready.send();
    ASSERT_EQ(poll->addSource(idle.mine.get(), kZRunLoopEventRead), kZOK);
    ASSERT_EQ(poll->modifySource(idle.mine.get(), kZRunLoopEventRead | kZRunLoopEventWrite), kZOK);
    ASSERT_EQ(poll->removeSource(idle.mine.get()), kZOK);
    EXPECT_EQ(poll->wakes.load(), 0);

    ZSocketPollEvent pairs[4];
    int32_t count = 0;
    ZResult waited = kZErrFail;
    const auto start = Clock::now();
    // Added while the poll waits; should the wait not be seen in time, the
    // add before it begins is still answered below.
    std::thread poller = startLongPoll(poll.get(), pairs, count, waited);
    ASSERT_EQ(poll->addSource(ready.mine.get(), kZRunLoopEventRead), kZOK);
    poller.join();
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_LE(poll->wakes.load(), 1);
    // Seen by that wait (added before it began) or by the next poll (woken).
    if (waited == kZErrEmpty)
        waited = poll->poll(pairs, 4, &count, 0);
    ASSERT_EQ(waited, kZOK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(pairs[0].source, static_cast<MRunLoopSourceNative*>(ready.mine.get()));
}

TEST(ZSocketPollPosixTest, EveryReadySourceIsReportedBeyondTheCallersMaximum) {
    constexpr int kSockets = 150;
    constexpr int32_t kMaximum = 64;
    ZRef<ZSocketPoll> poll = makePoll();
    std::vector<SocketPair> pairs(kSockets);
    for (SocketPair& pair : pairs) {
        pair.send();
        ASSERT_EQ(poll->addSource(pair.mine.get(), kZRunLoopEventRead), kZOK);
    }
    // The data stays unread, so every poll finds all of them ready; the
    // reports must still reach each one within a few polls.
    std::set<MRunLoopSourceNative*> seen;
    for (int round = 0; round < 3; ++round) {
        ZSocketPollEvent events[kMaximum];
        int32_t count = 0;
        ASSERT_EQ(poll->poll(events, kMaximum, &count, 0), kZOK);
        EXPECT_EQ(count, kMaximum);
        for (int32_t i = 0; i < count; ++i)
            seen.insert(events[i].source);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kSockets));
}

// The set keeps its working copy of the sources from one poll to the next;
// every change made between two polls must still reach the second one, and a
// source taken out must not be kept alive by the copy.
TEST(ZSocketPollPosixTest, ChangesBetweenPollsReachTheNextPoll) {
    enum class Change { Events, Remove, RemoveByMask, Add, Descriptor };
    struct Case {
        const char* name;
        Change change;
        uint32_t expected;  // events reported for the changed source; 0: none
    };
    const Case cases[] = {
        {"events replaced", Change::Events, kZRunLoopEventWrite},
        {"removed", Change::Remove, 0},
        {"removed by an empty mask", Change::RemoveByMask, 0},
        {"second source added", Change::Add, kZRunLoopEventRead},
        {"descriptor changed", Change::Descriptor, kZRunLoopEventRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<ZSocketPoll> poll = makePoll();
        SocketPair first, second;
        first.send();
        second.send();
        ZRef<ZFixedSource> source(new ZFixedSource(first.mine->nativeHandle()));
        ZRef<ZFixedSource> added(new ZFixedSource(second.mine->nativeHandle()));
        ASSERT_EQ(poll->addSource(source.get(), kZRunLoopEventRead), kZOK);
        ZSocketPollEvent pairs[4];
        int32_t count = 0;
        ASSERT_EQ(poll->poll(pairs, 4, &count, 0), kZOK);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(pairs[0].events, kZRunLoopEventRead);

        MRunLoopSourceNative* changed = source.get();
        switch (c.change) {
            case Change::Events:
                ASSERT_EQ(poll->modifySource(source.get(), kZRunLoopEventWrite), kZOK);
                break;
            case Change::Remove:
                ASSERT_EQ(poll->removeSource(source.get()), kZOK);
                break;
            case Change::RemoveByMask:
                ASSERT_EQ(poll->modifySource(source.get(), kZRunLoopEventError), kZOK);
                break;
            case Change::Add:
                ASSERT_EQ(poll->addSource(added.get(), kZRunLoopEventRead), kZOK);
                changed = added.get();
                break;
            case Change::Descriptor: {
                // The first descriptor runs dry; the new one has data.
                char byte = 0;
                ASSERT_EQ(::read(first.mine->nativeHandle(), &byte, 1), 1);
                source->setDescriptor(second.mine->nativeHandle());
                break;
            }
        }
        if (c.change == Change::Remove || c.change == Change::RemoveByMask) {
            EXPECT_EQ(source->retainCount(), 1);
        }

        ZResult result = poll->poll(pairs, 4, &count, 0);
        uint32_t reported = 0;
        for (int32_t i = 0; result == kZOK && i < count; ++i) {
            if (pairs[i].source == changed)
                reported = pairs[i].events;
        }
        EXPECT_EQ(reported, c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(result, kZErrEmpty);
        }
    }
}

// A source taken out while a poll waits is let go of when that poll ends.
TEST(ZSocketPollPosixTest, SourceRemovedDuringAWaitIsReleasedWhenItEnds) {
    ZRef<ZSocketPoll> poll = makePoll();
    SocketPair idle;
    ZRef<ZFixedSource> source(new ZFixedSource(idle.mine->nativeHandle()));
    ASSERT_EQ(poll->addSource(source.get(), kZRunLoopEventRead), kZOK);
    ZSocketPollEvent pairs[4];
    int32_t count = 0;
    EXPECT_EQ(poll->poll(pairs, 4, &count, 0), kZErrEmpty);  // takes the copy

    ZResult waited = kZErrFail;
    std::thread poller = startLongPoll(poll.get(), pairs, count, waited);
    ASSERT_EQ(poll->removeSource(source.get()), kZOK);
    poller.join();
    EXPECT_EQ(waited, kZErrEmpty);
    EXPECT_EQ(source->retainCount(), 1);
}

}  // namespace
