// The run loop's cross-thread perform against its natural peer, a raw eventfd
// ping-pong between two threads, and the loop's CPU use while it idles.
//
// Round trip: the bench thread queues a selector on a loop running on another
// thread; the selector answers through an eventfd the bench thread blocks on.
// The peer does the same forward hop with a bare eventfd and a blocking read.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "Support/ZBenchRequire.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void signal(int fd) {
    uint64_t one = 1;
    ssize_t written = ::write(fd, &one, sizeof(one));
    benchmark::DoNotOptimize(written);
}
void await(int fd) {
    uint64_t value = 0;
    ssize_t got = ::read(fd, &value, sizeof(value));
    benchmark::DoNotOptimize(got);
}

// The target of the answering selector.
class ZReplier : public ZObject {
public:
    explicit ZReplier(int fd) : m_fd(fd) {}
    void reply() { signal(m_fd); }

private:
    int m_fd;
};

// A loop on a thread of its own, answering through a blocking eventfd.
class LoopSide {
public:
    LoopSide() : m_loop(ZRunLoop::create()), m_replyFd(eventfd(0, EFD_CLOEXEC)) {
        m_replier = ZRef<ZReplier>(new ZReplier(m_replyFd));
        m_thread = std::thread([this] { ZBenchRequire(m_loop->runUntil(0), "runUntil"); });
    }
    ~LoopSide() {
        m_loop->stop();
        m_thread.join();
        ::close(m_replyFd);
    }
    bool isValid() const { return m_loop && m_replyFd >= 0; }
    void roundTrip() {
        ZBenchRequire(m_loop->performSelector(ZSelector::createWithMethod(m_replier.get(), &ZReplier::reply), false),
                      "performSelector");
        await(m_replyFd);
    }

private:
    ZRef<ZRunLoop> m_loop;
    int m_replyFd;
    ZRef<ZReplier> m_replier;
    std::thread m_thread;
};

// Two threads and two blocking eventfds.
class EventfdSide {
public:
    EventfdSide() : m_pingFd(eventfd(0, EFD_CLOEXEC)), m_pongFd(eventfd(0, EFD_CLOEXEC)) {
        m_thread = std::thread([this] {
            for (;;) {
                await(m_pingFd);
                if (m_isStopping.load(std::memory_order_acquire))
                    return;
                signal(m_pongFd);
            }
        });
    }
    ~EventfdSide() {
        m_isStopping.store(true, std::memory_order_release);
        signal(m_pingFd);
        m_thread.join();
        ::close(m_pingFd);
        ::close(m_pongFd);
    }
    void roundTrip() {
        signal(m_pingFd);
        await(m_pongFd);
    }

private:
    int m_pingFd;
    int m_pongFd;
    std::atomic<bool> m_isStopping{false};
    std::thread m_thread;
};

void BM_IOLoopPerformRoundTrip(benchmark::State& state) {
    LoopSide loop;
    if (!loop.isValid()) {
        state.SkipWithError("no run loop");
        return;
    }
    for (auto _ : state)
        loop.roundTrip();
}
BENCHMARK(BM_IOLoopPerformRoundTrip)->UseRealTime();

void BM_EventfdPingPong(benchmark::State& state) {
    EventfdSide peer;
    for (auto _ : state)
        peer.roundTrip();
}
BENCHMARK(BM_EventfdPingPong)->UseRealTime();

// Both in the same run, in small alternating batches so that machine noise
// falls on both alike; the counter is the loop's time over the raw
// ping-pong's (1 would mean the loop adds nothing).
void BM_IOLoopPerformRatio(benchmark::State& state) {
    LoopSide loop;
    EventfdSide peer;
    if (!loop.isValid()) {
        state.SkipWithError("no run loop");
        return;
    }
    constexpr int kRounds = 200;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double t0 = now();
        for (int i = 0; i < kRounds; ++i)
            loop.roundTrip();
        const double t1 = now();
        for (int i = 0; i < kRounds; ++i)
            peer.roundTrip();
        const double t2 = now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    const double rounds = static_cast<double>(state.iterations()) * kRounds;
    state.counters["loop_us_per_round_trip"] = rounds > 0 ? ours / rounds * 1e6 : 0;
    state.counters["eventfd_us_per_round_trip"] = rounds > 0 ? theirs / rounds * 1e6 : 0;
    state.counters["ratio_to_eventfd"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_IOLoopPerformRatio)->UseRealTime()->Iterations(200);

double threadCpuSeconds(clockid_t clock) {
    timespec spent{};
    clock_gettime(clock, &spent);
    return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
}

// The loop thread's CPU seconds per wall second while nothing happens: with
// no timer (Arg 0) it waits without a limit until woken; with one timer armed
// (Arg 1, due in an hour) it comes back every 10 ms to check it.
void BM_IOLoopIdleCpu(benchmark::State& state) {
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    if (!loop) {
        state.SkipWithError("no run loop");
        return;
    }
    ZRef<ZReplier> target(new ZReplier(-1));
    if (state.range(0) > 0)
        loop->addTimer(ZSelector::createWithMethod(target.get(), &ZReplier::reply), 3600, /*repeats=*/false, "idle");
    std::thread runner([&] { ZBenchRequire(loop->runUntil(0), "runUntil"); });
    clockid_t clock;
    pthread_getcpuclockid(runner.native_handle(), &clock);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // settle
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = threadCpuSeconds(clock);
        const double w0 = now();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        cpu += threadCpuSeconds(clock) - c0;
        wall += now() - w0;
        state.SetIterationTime(now() - w0);
    }
    loop->stop();
    runner.join();
    state.counters["cpu_seconds_per_wall_second"] = wall > 0 ? cpu / wall : 0;
}
BENCHMARK(BM_IOLoopIdleCpu)->Arg(0)->Arg(1)->UseManualTime()->Iterations(4);

}  // namespace
