#include "ArborFoundation/RunLoop/ZIOLoop.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/RunLoop/MRunLoopSource.h"
#include "ArborFoundation/RunLoop/ZSocketPoll.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZWaitHandle.h"
#include "Support/ZDebugCapture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous bound for anything that should happen "soon".
constexpr auto kSoon = 10s;

// A selector target that records what is done to it, from any thread.
class ZProbe : public ZObject {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZProbe*>(this);
        return ZObject::conformsTo(name);
    }
    void note(const std::string& text) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_log += text + " ";
        m_changed.notify_all();
    }
    std::string log() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_log;
    }
    // Waits until the log contains the text; false after the bound.
    bool waitFor(const std::string& text) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, kSoon, [&] { return m_log.find(text) != std::string::npos; });
    }

    // What the callbacks below need to reach.
    ZRunLoop* loop = nullptr;
    std::atomic<int> count{0};
    std::atomic<int64_t> timerId{-1};
    std::thread::id thread;

protected:
    ~ZProbe() override = default;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_log;
};
Z_DEFINE_CLASS_NAME(ZProbe);

ZRef<ZSelector> noting(ZProbe* probe, void (*function)(ZProbe*)) {
    return ZSelector::create(probe, function);
}

// A poll source whose readiness the test sets; records each question.
class ZFlagSource : public ZObject, public MRunLoopSourcePoll {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZFlagSource*>(this);
        if (void* p = ZObject::conformsTo(name))
            return p;
        if (name == MRunLoopSourcePoll::kClassName)
            return static_cast<MRunLoopSourcePoll*>(this);
        if (name == MRunLoopSource::kClassName)
            return static_cast<MRunLoopSource*>(this);
        return nullptr;
    }
    uint32_t pollEvents(uint32_t event) override {
        ++asked;
        if (probe)
            probe->note("poll");
        return ready.exchange(0);
    }
    std::atomic<uint32_t> ready{0};
    std::atomic<int> asked{0};
    ZProbe* probe = nullptr;

protected:
    ~ZFlagSource() override = default;
};
Z_DEFINE_CLASS_NAME(ZFlagSource);

// A poll set that records how the loop registers native sources and answers
// polls with a fixed code, without waiting.
class ZRecordingPoll : public ZSocketPoll {
    Z_DECLARE_CLASS();

public:
    bool acceptsSource(MRunLoopSourceNative*) override { return true; }
    ZResult addSource(MRunLoopSourceNative*, uint32_t events) override {
        log += "add " + std::to_string(events) + " ";
        return addResult;
    }
    ZResult modifySource(MRunLoopSourceNative*, uint32_t events) override {
        log += "modify " + std::to_string(events) + " ";
        return kZOK;
    }
    ZResult removeSource(MRunLoopSourceNative*) override {
        log += "remove ";
        return kZOK;
    }
    ZResult poll(ZSocketPollEvent*, int32_t, int32_t* count, int64_t timeoutMicroseconds) override {
        if (count)
            *count = 0;
        waits.push_back(timeoutMicroseconds);
        // The loop's first wait that is not a look ends the run, so that the
        // waits show everything the loop did before it would have slept.
        if (stopAtFirstWait && timeoutMicroseconds != 0)
            stopAtFirstWait->stop();
        return pollResult;
    }
    void wakeUp() override { ++wakes; }
    std::string log;
    std::vector<int64_t> waits;  // each poll's time-out, in order
    std::atomic<int> wakes{0};
    ZResult addResult = kZOK;
    ZResult pollResult = kZErrEmpty;
    ZRunLoop* stopAtFirstWait = nullptr;

protected:
    ~ZRecordingPoll() override = default;
};
Z_DEFINE_CLASS_NAME(ZRecordingPoll);

// A loop over a poll set of the test's choosing.
class ZTestIOLoop : public ZIOLoop {
public:
    explicit ZTestIOLoop(ZRef<ZSocketPoll> pollSet) : ZIOLoop(std::move(pollSet)) {}

protected:
    ~ZTestIOLoop() override = default;
};

ZRef<ZRunLoop> makeLoop() {
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    EXPECT_TRUE(loop);
    return loop;
}

// A connected pair of stream sockets.
struct SocketPair {
    SocketPair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        mine = ZSocket::socketWithDescriptor(fds[0]);
        peer = ZSocket::socketWithDescriptor(fds[1]);
    }
    ZRef<ZSocket> mine;
    ZRef<ZSocket> peer;
};

void writeByte(ZSocket* socket) {
    char byte = 'x';
    EXPECT_EQ(::write(socket->nativeHandle(), &byte, 1), 1);
}

// Runs the loop on a thread of its own until it is stopped; the destructor
// stops and joins it.
class LoopThread {
public:
    explicit LoopThread(ZRef<ZRunLoop> loop) : m_loop(std::move(loop)) {
        m_thread = std::thread([this] { m_result = m_loop->runUntil(0); });
    }
    ~LoopThread() { (void)stopAndJoin(); }  // a test that looks at the result stops the thread itself
    ZResult stopAndJoin() {
        if (m_thread.joinable()) {
            m_loop->stop();
            m_thread.join();
        }
        return m_result;
    }

private:
    ZRef<ZRunLoop> m_loop;
    std::thread m_thread;
    ZResult m_result = kZErrFail;
};

class ZIOLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_level = ZDebugLevel();
        ZDebugSetLevel(3);
    }
    void TearDown() override { ZDebugSetLevel(m_level); }
    int32_t m_level = 0;
};

TEST_F(ZIOLoopTest, RegistryMakesAnIOLoopOverThePlatformPoll) {
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    ASSERT_TRUE(loop);
    EXPECT_STREQ(loop->className(), "ZIOLoop");
    EXPECT_NE(ZConformsTo<ZIOLoop>(loop), nullptr);
    EXPECT_NE(ZConformsTo<ZRunLoop>(loop), nullptr);
    ZRef<ZSocketPoll> poll = ZSocketPoll::create();
    ASSERT_TRUE(poll);
    EXPECT_STREQ(poll->className(), "ZSocketPollPosix");
    EXPECT_TRUE(poll->canWakeUp());
}

// MARK: Queued selectors

TEST_F(ZIOLoopTest, SelectorFromAnotherThreadWakesALongWait) {
    ZRef<ZRunLoop> loop = makeLoop();
    ZRef<ZProbe> probe(new ZProbe());
    LoopThread runner(loop);
    // Let the loop settle into its long wait (no sources, no timers).
    std::this_thread::sleep_for(100ms);
    const auto start = Clock::now();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(loop->performSelector(ZSelector::create(probe.get(), +[](ZProbe* p) { p->note(std::to_string(p->count++)); }),
                                        false),
                  kZOK);
    }
    ASSERT_TRUE(probe->waitFor("2"));
    // The wait has no limit: only the queue can have woken the poll.
    EXPECT_LT(Clock::now() - start, 30s);
    EXPECT_EQ(probe->log(), "0 1 2 ");
    EXPECT_EQ(runner.stopAndJoin(), kZOK);
}

TEST_F(ZIOLoopTest, SelectorQueuedFromAPerformRunsInTheSamePhase) {
    ZRef<ZRunLoop> loop = makeLoop();
    ZRef<ZProbe> probe(new ZProbe());
    probe->loop = loop.get();
    // The poll source notes each pass, so a second pass would show.
    ZRef<ZFlagSource> source(new ZFlagSource());
    source->probe = probe.get();
    ASSERT_EQ(loop->addSource(source.get(), noting(probe.get(), +[](ZProbe*) {}), kZRunLoopEventRead, "flag"), kZOK);
    EXPECT_TRUE(loop->performSelector(noting(probe.get(), +[](ZProbe* p) {
                                          p->note("A");
                                          EXPECT_TRUE(p->loop->performSelector(noting(p, +[](ZProbe* q) {
                                                                                   q->note("B");
                                                                                   q->loop->stop();
                                                                               }),
                                                                               false).ok());
                                      }),
                                      false).ok());
    EXPECT_EQ(loop->runUntil(0), kZOK);
    EXPECT_EQ(probe->log(), "poll A B ");
}

// Work handed over while the loop runs, by its own callbacks, is seen before
// the next wait without waking the poll set; a selector queued by a timer
// makes that wait 0.
ZFlagSource* s_addedSource = nullptr;

TEST_F(ZIOLoopTest, WorkHandedOverWhileTheLoopRunsNeedsNoWakeUp) {
    ZRef<ZRecordingPoll> poll(new ZRecordingPoll());
    ZRef<ZRunLoop> loop(new ZTestIOLoop(poll));
    ZRef<ZProbe> probe(new ZProbe());
    probe->loop = loop.get();
    ZRef<ZFlagSource> source(new ZFlagSource());
    s_addedSource = source.get();
    ASSERT_EQ(loop->performSelector(noting(probe.get(), +[](ZProbe* p) {
                                        p->note("A");
                                        EXPECT_EQ(p->loop->addSource(s_addedSource, noting(p, +[](ZProbe*) {}),
                                                                     kZRunLoopEventRead, "flag"),
                                                  kZOK);
                                        EXPECT_GE(p->loop->addTimer(noting(p, +[](ZProbe*) {}), 3600, true, "t"), 0);
                                        EXPECT_TRUE(p->loop
                                                        ->performSelector(noting(p, +[](ZProbe* q) { q->note("B"); }),
                                                                          false)
                                                        .ok());
                                        // The notes show whether these ran.
                                        (void)p->loop->performSelectorAfterDelay(
                                            noting(p, +[](ZProbe* q) {
                                                q->note("C");
                                                (void)q->loop->performSelector(noting(q, +[](ZProbe* r) {
                                                                             r->note("D");
                                                                             r->loop->stop();
                                                                         }),
                                                                         false);
                                            }),
                                            0);
                                    }),
                                    false),
              kZOK);
    EXPECT_EQ(loop->runUntil(0), kZOK);
    s_addedSource = nullptr;
    EXPECT_EQ(probe->log(), "A B C D ");
    EXPECT_EQ(poll->wakes.load(), 1);  // stop's alone
    ASSERT_FALSE(poll->waits.empty());
    EXPECT_EQ(poll->waits.back(), 0);  // the poll before D ran
}

// After a pass that did something the loop sleeps at once, whatever its
// processors: a look without waiting would keep a peer that shares its
// processor from answering.
TEST_F(ZIOLoopTest, LoopSleepsRightAfterItsWorkWhateverItsProcessors) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    for (int processors : {1, 2}) {
        SCOPED_TRACE(processors);
        // The first processors this process may use (all of them when it
        // may use fewer).
        cpu_set_t chosen;
        CPU_ZERO(&chosen);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < processors; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &chosen);
                ++taken;
            }
        }
        ZRef<ZRecordingPoll> poll(new ZRecordingPoll());
        ZRef<ZRunLoop> loop(new ZTestIOLoop(poll));
        poll->stopAtFirstWait = loop.get();
        ZRef<ZProbe> probe(new ZProbe());
        ASSERT_EQ(loop->performSelector(noting(probe.get(), +[](ZProbe* p) { p->note("work"); }), false), kZOK);
        std::promise<ZResult> ran;
        std::future<ZResult> result = ran.get_future();
        std::thread runner([&] {
            const bool pinned = sched_setaffinity(0, sizeof(chosen), &chosen) == 0;
            EXPECT_TRUE(pinned);
            ran.set_value(loop->runUntil(0));
        });
        // A loop that never sleeps never gets here.
        const bool slept = result.wait_for(kSoon) == std::future_status::ready;
        if (!slept)
            loop->stop();
        runner.join();
        ASSERT_TRUE(slept);
        EXPECT_EQ(result.get(), kZOK);
        EXPECT_EQ(probe->log(), "work ");
        // The pass that ran the work polled without waiting; the next poll
        // is the sleep.
        const std::vector<int64_t>& waits = poll->waits;
        ASSERT_EQ(waits.size(), 2u);
        EXPECT_EQ(waits[0], 0);
        EXPECT_NE(waits[1], 0);
    }
}

TEST_F(ZIOLoopTest, StopFromAPerformDropsTheRestAndRefusesNewWork) {
    ZRef<ZRunLoop> loop = makeLoop();
    ZRef<ZProbe> probe(new ZProbe());
    probe->loop = loop.get();
    ZRef<ZProbe> dropped(new ZProbe());
    EXPECT_TRUE(loop->performSelector(noting(probe.get(), +[](ZProbe* p) {
                                          p->note("stop");
                                          p->loop->stop();
                                      }),
                                      false).ok());
    EXPECT_TRUE(loop->performSelector(noting(dropped.get(), +[](ZProbe* p) { p->note("ran"); }), false).ok());
    EXPECT_EQ(dropped->retainCount(), 2);
    EXPECT_EQ(loop->runUntil(0), kZOK);
    EXPECT_EQ(probe->log(), "stop ");
    EXPECT_EQ(dropped->log(), "");
    EXPECT_EQ(dropped->retainCount(), 1);  // the queue's hold was given back
    EXPECT_TRUE(ZConformsTo<ZIOLoop>(loop)->isStopped());

    ZDebugCapture capture;
    EXPECT_EQ(loop->performSelector(noting(dropped.get(), +[](ZProbe* p) { p->note("late"); }), false),
              kZErrCancelled);
    EXPECT_EQ(loop->performSelectorAfterDelay(noting(dropped.get(), +[](ZProbe* p) { p->note("late"); }), 0),
              kZErrCancelled);
    EXPECT_EQ(dropped->retainCount(), 1);
    EXPECT_EQ(capture.count("runloop is stopped, ignoring performselector"), 2u);
    EXPECT_EQ(capture.count("runloop is stopped, ignoring performselectorafterdelay"), 1u);
    // A stopped loop returns at once; a second stop says nothing.
    EXPECT_EQ(loop->runUntil(0), kZOK);
    loop->stop();
    EXPECT_EQ(capture.count("stop request for runloop"), 0u);
    EXPECT_EQ(dropped->log(), "");
}

TEST_F(ZIOLoopTest, DestroyingTheLoopReleasesWhatItHolds) {
    ZRef<ZProbe> probe(new ZProbe());
    {
        ZRef<ZRunLoop> loop = makeLoop();
        EXPECT_TRUE(loop->performSelector(noting(probe.get(), +[](ZProbe* p) { p->note("queued"); }), false).ok());
        EXPECT_TRUE(loop->performSelectorAfterDelay(noting(probe.get(), +[](ZProbe* p) { p->note("delayed"); }), 100).ok());
        loop->addTimer(noting(probe.get(), +[](ZProbe* p) { p->note("timer"); }), 100, /*repeats=*/true, "t");
        SocketPair pair;
        EXPECT_TRUE(loop->addSource(pair.mine.get(), noting(probe.get(), +[](ZProbe* p) { p->note("source"); }),
                                    kZRunLoopEventRead, "s").ok());
        EXPECT_EQ(probe->retainCount(), 3);  // ours, the queue's, the delayed perform's
    }
    EXPECT_EQ(probe->retainCount(), 1);
    EXPECT_EQ(probe->log(), "");
}

// MARK: Timers

TEST_F(ZIOLoopTest, TimersDueInOnePassFireNewestFirstWithLoopAndId) {
    ZRef<ZRunLoop> loop = makeLoop();
    ZRef<ZProbe> probe(new ZProbe());
    auto fired = +[](ZProbe* p, ZRunLoop* from, int32_t id) {
        p->note("timer" + std::to_string(id) + (from == p->loop ? "" : "-wrong-loop"));
    };
    probe->loop = loop.get();
    const int64_t first = loop->addTimer(ZSelector::create(probe.get(), fired), 0.02, /*repeats=*/false, "first");
    const int64_t second = loop->addTimer(ZSelector::create(probe.get(), fired), 0.02, /*repeats=*/false, "second");
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(loop->timerCount(), 2);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(loop->runUntil(0.001).ok());
    EXPECT_EQ(probe->log(), "timer1 timer0 ");
    EXPECT_EQ(loop->timerCount(), 0);
}

TEST_F(ZIOLoopTest, DelayedPerformWaitsForItsDelay) {
    ZRef<ZRunLoop> loop = makeLoop();
    ZRef<ZProbe> probe(new ZProbe());
    probe->loop = loop.get();
    const auto start = Clock::now();
    EXPECT_TRUE(loop->performSelectorAfterDelay(noting(probe.get(), +[](ZProbe* p) {
                                                    p->note("late");
                                                    p->loop->stop();
                                                }),
                                                0.2).ok());
    EXPECT_EQ(loop->timerCount(), 1);
    EXPECT_EQ(loop->runUntil(20), kZOK);
    EXPECT_GE(Clock::now() - start, 200ms);
    EXPECT_EQ(probe->log(), "late ");
}

TEST_F(ZIOLoopTest, RepeatingZeroIntervalTimerFiresOncePerIteration) {
    ZRef<ZRunLoop> loop = makeLoop();
    ZRef<ZProbe> probe(new ZProbe());
    probe->loop = loop.get();
    // Each pass asks the poll source once, then fires the timers.
    ZRef<ZFlagSource> source(new ZFlagSource());
    EXPECT_TRUE(loop->addSource(source.get(), noting(probe.get(), +[](ZProbe*) {}), kZRunLoopEventRead, "passes").ok());
    loop->addTimer(ZSelector::create(probe.get(), +[](ZProbe* p, ZRunLoop* loop, int32_t) {
                       if (++p->count == 5)
                           loop->stop();
                   }),
                   0, /*repeats=*/true, "zero");
    EXPECT_EQ(loop->runUntil(20), kZOK);
    EXPECT_EQ(probe->count, 5);
    EXPECT_EQ(source->asked, 5);
}

TEST_F(ZIOLoopTest, TimerCallbacksMayRemoveTheirOwnTimer) {
    struct Case {
        const char* name;
        bool repeats;
        size_t notFoundLines;
    };
    const Case cases[] = {{"repeating", true, 0}, {"one-shot", false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<ZRunLoop> loop = makeLoop();
        ZRef<ZProbe> probe(new ZProbe());
        probe->timerId = loop->addTimer(ZSelector::create(probe.get(), +[](ZProbe* p, ZRunLoop* loop, int32_t id) {
                                            ++p->count;
                                            loop->removeTimer(id);
                                        }),
                                        0.005, c.repeats, "self");
        ZDebugCapture capture;
        EXPECT_TRUE(loop->runUntil(0.2).ok());
        EXPECT_EQ(probe->count, 1);
        EXPECT_EQ(loop->timerCount(), 0);
        EXPECT_EQ(capture.count("timer entry " + std::to_string(probe->timerId) + " not found"), c.notFoundLines);
    }
}

// MARK: Run limits

TEST_F(ZIOLoopTest, RunLimits) {
    {
        SCOPED_TRACE("0.5 s");
        ZRef<ZRunLoop> loop = makeLoop();
        const auto start = Clock::now();
        EXPECT_EQ(loop->runUntil(0.5), kZOK);
        const auto elapsed = Clock::now() - start;
        EXPECT_GE(elapsed, 500ms);
        EXPECT_LT(elapsed, 30s);
        EXPECT_FALSE(ZConformsTo<ZIOLoop>(loop)->isStopped());
    }
    {
        SCOPED_TRACE("a limit below a microsecond still ends the run");
        ZRef<ZRunLoop> loop = makeLoop();
        std::atomic<bool> returned{false};
        std::thread runner([&] {
            EXPECT_TRUE(loop->runUntil(1e-9).ok());
            returned = true;
        });
        const auto deadline = Clock::now() + kSoon;
        while (!returned && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(returned);
        loop->stop();
        runner.join();
    }
    for (double seconds : {0.0, -1.0}) {
        SCOPED_TRACE(seconds);
        ZRef<ZRunLoop> loop = makeLoop();
        std::atomic<bool> returned{false};
        std::thread runner([&] {
            EXPECT_TRUE(loop->runUntil(seconds).ok());
            returned = true;
        });
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(returned);
        loop->stop();
        runner.join();
        EXPECT_TRUE(returned);
    }
}

TEST_F(ZIOLoopTest, RunStopsTheLoopWhenItReturns) {
    ZRef<ZRecordingPoll> poll(new ZRecordingPoll());
    poll->pollResult = kZErrFail;
    ZRef<ZRunLoop> loop(new ZTestIOLoop(poll));
    EXPECT_EQ(loop->run(), kZErrFail);
    EXPECT_TRUE(ZConformsTo<ZIOLoop>(loop)->isStopped());
}

TEST_F(ZIOLoopTest, PollFailureEndsTheRunButNotTheLoop) {
    ZRef<ZRecordingPoll> poll(new ZRecordingPoll());
    poll->pollResult = kZErrResetByPeer;
    ZRef<ZRunLoop> loop(new ZTestIOLoop(poll));
    ZDebugCapture capture;
    EXPECT_EQ(loop->runUntil(0), kZErrResetByPeer);
    EXPECT_EQ(capture.count("poll ZRecordingPoll failed!"), 1u);
    EXPECT_FALSE(ZConformsTo<ZIOLoop>(loop)->isStopped());
}

// MARK: Native sources

TEST_F(ZIOLoopTest, NativeSourceRegistrationsAndPollMasks) {
    ZRef<ZRecordingPoll> poll(new ZRecordingPoll());
    ZRef<ZRunLoop> loop(new ZTestIOLoop(poll));
    ZRef<ZProbe> probe(new ZProbe());
    SocketPair pair;
    auto handler = [&] { return noting(probe.get(), +[](ZProbe*) {}); };
    ZSocket* socket = pair.mine.get();

    EXPECT_EQ(loop->addSource(socket, handler(), kZRunLoopEventRead, "r"), kZOK);
    EXPECT_EQ(loop->addSource(socket, handler(), kZRunLoopEventRead, "r again"), kZOK);
    EXPECT_EQ(loop->sourceCount(), 1);
    // Any event other than write registers for read.
    EXPECT_EQ(loop->addSource(socket, handler(), 7, "r as 7"), kZOK);
    EXPECT_EQ(loop->addSource(socket, handler(), kZRunLoopEventWrite, "w"), kZOK);
    EXPECT_EQ(loop->sourceCount(), 2);
    EXPECT_EQ(loop->removeSource(socket, kZRunLoopEventRead), kZOK);
    EXPECT_EQ(loop->removeSource(socket, kZRunLoopEventWrite), kZOK);
    EXPECT_EQ(poll->log, "add 1 modify 3 modify 2 remove ");
    EXPECT_EQ(loop->sourceCount(), 0);
    // The entries held the socket and the handlers; nothing is left over.
    EXPECT_EQ(pair.mine->retainCount(), 1);
    EXPECT_EQ(probe->retainCount(), 1);

    ZDebugCapture capture;
    EXPECT_EQ(loop->removeSource(socket, kZRunLoopEventRead), kZErrFail);
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(loop->removeSource(nullptr, kZRunLoopEventRead), kZErrFail);
    EXPECT_EQ(capture.count("trying to remove null source!"), 1u);

    // A poll set that refuses the source leaves no entry behind.
    poll->addResult = kZErrInvalidArguments;
    EXPECT_EQ(loop->addSource(socket, handler(), kZRunLoopEventRead, "refused"), kZErrInvalidArguments);
    EXPECT_EQ(loop->sourceCount(), 0);
    // Missing arguments.
    EXPECT_EQ(loop->addSource(nullptr, handler(), kZRunLoopEventRead, "x"), kZErrInvalidArguments);
    EXPECT_EQ(loop->addSource(socket, nullptr, kZRunLoopEventRead, "x"), kZErrInvalidArguments);
}

TEST_F(ZIOLoopTest, NativeSourceEventsReachTheirHandlers) {
    ZRef<ZRunLoop> loop = makeLoop();
    ZRef<ZProbe> probe(new ZProbe());
    SocketPair pair;
    auto onEvent = +[](ZProbe* p, MRunLoopSource* source, uint32_t events) {
        auto* socket = ZConformsTo<ZSocket>(source);
        char buffer[16];
        if (socket && (events & kZRunLoopEventRead))
            while (::read(socket->nativeHandle(), buffer, sizeof(buffer)) > 0) {
            }
        p->note((socket ? "event " : "no-socket ") + std::to_string(events));
    };
    ASSERT_EQ(loop->addSource(pair.mine.get(), ZSelector::create(probe.get(), onEvent), kZRunLoopEventRead, "read"),
              kZOK);
    LoopThread runner(loop);
    writeByte(pair.peer.get());
    ASSERT_TRUE(probe->waitFor("event 1"));
    // The peer goes away: the read handler hears of it with the hang-up bit.
    pair.peer->close();
    ASSERT_TRUE(probe->waitFor("event 9"));
    ASSERT_EQ(loop->removeSource(pair.mine.get(), kZRunLoopEventRead), kZOK);
    EXPECT_EQ(runner.stopAndJoin(), kZOK);
}

TEST_F(ZIOLoopTest, WaitHandleIsANativeSource) {
    ZRef<ZRunLoop> loop = makeLoop();
    ZRef<ZProbe> probe(new ZProbe());
    ZRef<ZWaitHandle> handle = ZWaitHandle::create();
    ASSERT_TRUE(handle);
    auto onSignal = +[](ZProbe* p, ZWaitHandle* from, uint32_t events) {
        if (from)
            from->reset();
        p->note("signalled " + std::to_string(events));
    };
    ASSERT_EQ(loop->addSource(ZConformsTo<MRunLoopSource>(handle), ZSelector::create(probe.get(), onSignal),
                              kZRunLoopEventRead, "handle"),
              kZOK);
    LoopThread runner(loop);
    std::this_thread::sleep_for(50ms);
    handle->signal();
    EXPECT_TRUE(probe->waitFor("signalled 1"));
    EXPECT_EQ(loop->removeSource(ZConformsTo<MRunLoopSource>(handle), kZRunLoopEventRead), kZOK);
    EXPECT_EQ(runner.stopAndJoin(), kZOK);
}

TEST_F(ZIOLoopTest, WriteRegistrationFiresWhileWritable) {
    ZRef<ZRunLoop> loop = makeLoop();
    ZRef<ZProbe> probe(new ZProbe());
    probe->loop = loop.get();
    SocketPair pair;
    // The handler unregisters itself after the first event.
    auto onWritable = +[](ZProbe* p, MRunLoopSource* source, uint32_t events) {
        p->note("writable " + std::to_string(events));
        EXPECT_TRUE(p->loop->removeSource(source, kZRunLoopEventWrite).ok());
        p->loop->stop();
    };
    ASSERT_EQ(loop->addSource(pair.mine.get(), ZSelector::create(probe.get(), onWritable), kZRunLoopEventWrite, "w"),
              kZOK);
    EXPECT_EQ(loop->runUntil(20), kZOK);
    EXPECT_EQ(probe->log(), "writable 2 ");
    EXPECT_EQ(loop->sourceCount(), 0);
}

TEST_F(ZIOLoopTest, ManySocketsAreAllServedAndWakeUpsStillWork) {
    constexpr int kSockets = 200;  // well past any fixed-size descriptor set
    ZRef<ZRunLoop> loop = makeLoop();
    ZRef<ZProbe> probe(new ZProbe());
    std::vector<SocketPair> pairs(kSockets);
    auto onRead = +[](ZProbe* p, MRunLoopSource* source, uint32_t) {
        auto* socket = ZConformsTo<ZSocket>(source);
        char buffer[16];
        if (socket && ::read(socket->nativeHandle(), buffer, sizeof(buffer)) > 0)
            ++p->count;
    };
    for (SocketPair& pair : pairs)
        ASSERT_EQ(loop->addSource(pair.mine.get(), ZSelector::create(probe.get(), onRead), kZRunLoopEventRead, "many"),
                  kZOK);
    LoopThread runner(loop);
    for (SocketPair& pair : pairs)
        writeByte(pair.peer.get());
    const auto deadline = Clock::now() + kSoon;
    while (probe->count < kSockets && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(probe->count, kSockets);

    // With all of them registered, another thread still wakes the loop.
    EXPECT_TRUE(loop->performSelector(noting(probe.get(), +[](ZProbe* p) { p->note("woken"); }), false).ok());
    EXPECT_TRUE(probe->waitFor("woken"));
    EXPECT_EQ(runner.stopAndJoin(), kZOK);
}

// MARK: Poll sources

TEST_F(ZIOLoopTest, PollSourceIsAskedWithoutAWakeUp) {
    ZRef<ZRunLoop> loop = makeLoop();
    ZRef<ZProbe> probe(new ZProbe());
    ZRef<ZFlagSource> source(new ZFlagSource());
    auto onReady = +[](ZProbe* p, MRunLoopSource* from, uint32_t events) {
        p->note(std::string(ZConformsTo<ZFlagSource>(from) ? "ready " : "wrong ") + std::to_string(events));
    };
    ASSERT_EQ(loop->addSource(source.get(), ZSelector::create(probe.get(), onReady), kZRunLoopEventRead, "flag"),
              kZOK);
    EXPECT_EQ(loop->addSource(source.get(), ZSelector::create(probe.get(), onReady), kZRunLoopEventRead, "again"),
              kZOK);
    EXPECT_EQ(loop->sourceCount(), 1);
    LoopThread runner(loop);
    std::this_thread::sleep_for(50ms);
    // Nothing wakes the poll: the loop comes back on its own to ask.
    source->ready = kZRunLoopEventRead | kZRunLoopEventHangUp;
    EXPECT_TRUE(probe->waitFor("ready 9"));
    EXPECT_EQ(loop->removeSource(source.get(), kZRunLoopEventRead), kZOK);
    EXPECT_EQ(loop->sourceCount(), 0);

    ZDebugCapture capture;
    EXPECT_EQ(loop->removeSource(source.get(), kZRunLoopEventRead), kZErrFail);
    EXPECT_EQ(capture.count("failed to find native source"), 1u);
    EXPECT_EQ(runner.stopAndJoin(), kZOK);
}

// MARK: Resolution

TEST_F(ZIOLoopTest, ResolvesLocalhostOnTheLoopThread) {
    ZRef<ZRunLoop> loop = makeLoop();
    ZRef<ZProbe> probe(new ZProbe());
    auto onResolved = +[](ZProbe* p, int32_t id, ZString* host, ZArray* addresses) {
        bool hasLoopback = false;
        for (uint64_t i = 0; addresses && i < addresses->count(); ++i) {
            auto* address = ZConformsTo<ZSocketAddress>(addresses->objectAtIndexUnretained(i));
            hasLoopback = hasLoopback || (address && address->isLoopback());
        }
        p->note("resolved " + std::to_string(id) + " " + (host ? host->UTF8String() : "(null)") +
                (hasLoopback ? " loopback" : " no-loopback") +
                (std::this_thread::get_id() == p->thread ? " loop-thread" : " other-thread"));
        p->loop->stop();
    };
    probe->loop = loop.get();
    probe->thread = std::this_thread::get_id();
    const int64_t id =
        loop->resolveAsync(ZString::constant("localhost").get(), ZSelector::create(probe.get(), onResolved), "test");
    EXPECT_EQ(id, 0);
    EXPECT_EQ(probe->retainCount(), 2);  // the pending resolution holds the target
    EXPECT_EQ(loop->runUntil(30), kZOK);
    EXPECT_EQ(probe->log(), "resolved 0 localhost loopback loop-thread ");
    EXPECT_EQ(probe->retainCount(), 1);
}

TEST_F(ZIOLoopTest, CancelledResolutionNeverCompletes) {
    ZRef<ZRunLoop> loop = makeLoop();
    ZRef<ZProbe> probe(new ZProbe());
    auto onResolved = +[](ZProbe* p, int32_t, ZString*, ZArray*) { p->note("completed"); };
    const int64_t cancelled =
        loop->resolveAsync(ZString::constant("localhost").get(), ZSelector::create(probe.get(), onResolved), "gone");
    loop->cancelResolve(cancelled);
    EXPECT_EQ(probe->retainCount(), 1);
    loop->cancelResolve(cancelled);  // a second cancel does nothing
    // A later resolution shows that results still flow; the cancelled one
    // has had as long to arrive.
    loop->resolveAsync(ZString::constant("localhost").get(),
                       ZSelector::create(probe.get(), +[](ZProbe* p, int32_t id, ZString*, ZArray*) {
                           p->note("second " + std::to_string(id));
                       }),
                       "kept");
    const auto deadline = Clock::now() + kSoon;
    while (probe->log().empty() && Clock::now() < deadline)
        EXPECT_TRUE(loop->runUntil(0.02).ok());
    EXPECT_TRUE(loop->runUntil(0.2).ok());
    EXPECT_EQ(probe->log(), "second 1 ");
    EXPECT_EQ(probe->retainCount(), 1);
}

// MARK: Diagnostics

TEST_F(ZIOLoopTest, DumpDebugInfoListsEveryKindOfEntry) {
    ZRef<ZRunLoop> loop = makeLoop();
    ZRef<ZProbe> probe(new ZProbe());
    {
        ZDebugCapture capture;
        loop->dumpDebugInfo();
        EXPECT_EQ(capture.text(), "");
    }
    SocketPair pair;
    ZRef<ZFlagSource> source(new ZFlagSource());
    EXPECT_TRUE(loop->addSource(pair.mine.get(), noting(probe.get(), +[](ZProbe*) {}), kZRunLoopEventRead, "sock").ok());
    EXPECT_TRUE(loop->addSource(source.get(), noting(probe.get(), +[](ZProbe*) {}), kZRunLoopEventRead, nullptr).ok());
    loop->addTimer(noting(probe.get(), +[](ZProbe*) {}), 100, /*repeats=*/false, "tick");
    EXPECT_TRUE(loop->performSelector(noting(probe.get(), +[](ZProbe*) {}), false).ok());
    ZDebugCapture capture;
    loop->dumpDebugInfo();
    EXPECT_EQ(capture.count("debug info:"), 1u);
    EXPECT_EQ(capture.count("non free native source sock"), 1u);
    EXPECT_EQ(capture.count("non free poll source <notag>"), 1u);
    EXPECT_EQ(capture.count("timer tick"), 1u);
    EXPECT_EQ(capture.count("] selector"), 1u);
}

}  // namespace
