// Capture latency on a private PulseAudio daemon: the time from the start of
// a tone played with paplay to the arrival of the first captured sample that
// holds it, for our capture source and for parec recording the same monitor
// (asked for 10 ms fragments, as ours) in the same run: medians of five
// rounds each. Both include paplay's start-up, the same for both.
// ratio_to_parec is ours over parec.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborMedia/Audio/ZAudioIn.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "Support/ZBenchRequire.h"
#include "Support/ZPulseAudioServer.h"

namespace {

using Clock = std::chrono::steady_clock;

bool hasSound(const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (bytes[i] != 0)
            return true;
    return false;
}

// Notes when the first sample with sound arrives.
class ZOnsetProbe : public ZObject {
public:
    static ZRef<ZOnsetProbe> create() { return ZRef<ZOnsetProbe>(new ZOnsetProbe()); }
    void onSample(ZAudioIn*, ZMediaSample* sample) {
        const Clock::time_point arrival = Clock::now();
        std::lock_guard<std::mutex> guard(m_lock);
        const bool sound = hasSound(sample->buffer()->bytes(), sample->buffer()->length());
        if (m_armed && !m_heard && sound) {
            m_heard = true;
            m_arrival = arrival;
        }
        m_isQuiet = !sound;
        m_changed.notify_all();
    }
    void arm() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_armed = true;
        m_heard = false;
        m_isQuiet = false;
    }
    // Waits for a sample without sound: the last tone has ended.
    bool waitQuiet(double seconds) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return m_isQuiet; });
    }
    bool waitHeard(double seconds, Clock::time_point& arrival) {
        std::unique_lock<std::mutex> guard(m_lock);
        if (!m_changed.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return m_heard; }))
            return false;
        arrival = m_arrival;
        m_armed = false;
        return true;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_heard = false;
    bool m_isQuiet = false;
    Clock::time_point m_arrival;
};

// Starts parec on the monitor, plays the tone, and answers the seconds to
// its first byte of sound; -1 on failure.
double parecLatency(const std::string& wav) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execlp("parec", "parec", "-d", "speakers.monitor", "--raw", "--rate=48000", "--channels=2",
               "--format=s16le", "--latency-msec=10", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    // Wait for silence first: parec is recording.
    uint8_t buffer[4096];
    if (read(fds[0], buffer, sizeof buffer) <= 0) {
        close(fds[0]);
        return -1;
    }
    const Clock::time_point start = Clock::now();
    if (system(("paplay " + wav + " &").c_str()) != 0) {
        close(fds[0]);
        return -1;
    }
    double latency = -1;
    for (;;) {
        pollfd fd{fds[0], POLLIN, 0};
        if (poll(&fd, 1, 5000) <= 0)
            break;
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (hasSound(buffer, static_cast<size_t>(n))) {
            latency = std::chrono::duration<double>(Clock::now() - start).count();
            break;
        }
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    return latency;
}

void BM_CaptureLatencyAgainstParec(benchmark::State& state) {
    ZPulseAudioServer server;
    std::string why;
    if (!server.start(why, {"load-module module-null-sink sink_name=speakers rate=48000 channels=2"})) {
        state.SkipWithError(("pulseaudio could not start: " + why).c_str());
        return;
    }
    const std::string wav = server.folder() + "/tone.wav";
    if (!server.run("sox -n -r 48000 -c 2 -b 16 " + wav + " synth 0.3 sine 1000 vol 0.5").ok) {
        state.SkipWithError("sox failed");
        return;
    }
    ZRef<ZAudioIn> source = ZCreateInstance<ZAudioIn>();
    ZBenchRequire(source->setOutputType(ZMediaType::pcmType(2, 48000, 16).get()), "setOutputType");
    ZRef<ZOnsetProbe> probe = ZOnsetProbe::create();
    source->sampleCallbacks().add(ZSelector::createWithMethod(probe.get(), &ZOnsetProbe::onSample));
    ZBenchRequire(source->setPlayState(kZAudioInPlaying), "setPlayState");
    std::vector<double> rounds;
    for (auto _ : state) {
        probe->arm();
        const Clock::time_point start = Clock::now();
        if (system(("paplay " + wav + " &").c_str()) != 0) {
            state.SkipWithError("paplay failed");
            break;
        }
        Clock::time_point arrival;
        if (!probe->waitHeard(5, arrival)) {
            state.SkipWithError("the tone never arrived");
            break;
        }
        rounds.push_back(std::chrono::duration<double>(arrival - start).count());
        // The next round starts from silence.
        state.PauseTiming();
        if (!probe->waitQuiet(5)) {
            state.SkipWithError("the tone never ended");
            break;
        }
        state.ResumeTiming();
    }
    ZBenchRequire(source->setPlayState(kZAudioInStopped), "stop");
    source->sampleCallbacks().removeCallbacksForTarget(probe.get());
    std::sort(rounds.begin(), rounds.end());
    const double ours = rounds.empty() ? 0 : rounds[rounds.size() / 2];
    std::vector<double> peerRounds;
    for (int i = 0; i < 5; ++i)
        peerRounds.push_back(parecLatency(wav));
    std::sort(peerRounds.begin(), peerRounds.end());
    const double theirs = peerRounds[peerRounds.size() / 2];
    state.counters["latency_ms"] = ours * 1000;
    state.counters["parec_latency_ms"] = theirs * 1000;
    state.counters["ratio_to_parec"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_CaptureLatencyAgainstParec)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
