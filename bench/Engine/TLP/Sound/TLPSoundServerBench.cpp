// The sound channel on a private PulseAudio daemon, with the module's
// output read in this process:
//
// BM_ToneOnsetToSampleMessage: from the start of a short tone played with
// paplay to the first sample message that carries it (plain PCM, so that
// sound can be told from silence): p50 and p95 over the rounds. paplay's
// start-up is included.
//
// BM_OpusStreamingCPUAgainstParecOpusenc: CPU seconds per second of Opus
// streaming while a tone plays: this process (the module with its capture
// and encoder) against parec recording the same monitor piped into opusenc,
// in the same run; ratio_to_peer is ours over theirs.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborModules/BinaryCoder/ZBinaryDecoder.h"
#include "ArborModules/BinaryCoder/ZBinaryEncoder.h"
#include "Engine/TLP/Protocol/Sound/TLPSoundMessageClientFormats.h"
#include "Engine/TLP/Protocol/Sound/TLPSoundMessageClientHello.h"
#include "Engine/TLP/Protocol/Sound/TLPSoundMessageSample.h"
#include "Engine/TLP/Server/TLPChannelParams.h"
#include "Engine/TLP/Sound/TLPSoundServer.h"
#include "Engine/TLP/Sound/TLPSoundViewerSession.h"
#include "Support/ZBenchRequire.h"
#include "Support/ZPulseAudioServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Cuts what the module writes into messages and watches the sample
// messages: whether the last one held sound, and when the first one with
// sound arrived after arm.
class WatchingOutput : public ZOutputStream {
public:
    ZResult write(const void* bytes, uint64_t length) override {
        const Clock::time_point arrival = Clock::now();
        std::lock_guard<std::mutex> guard(m_lock);
        const auto* in = static_cast<const uint8_t*>(bytes);
        m_pending.insert(m_pending.end(), in, in + length);
        for (;;) {
            ZByteBuffer reader(m_pending.data(), m_pending.size());
            int64_t size = 0;
            if (reader.readVarint(&size).failed() || size < 0 || reader.remaining() < static_cast<uint64_t>(size))
                break;
            look(reader.currentPointer(), static_cast<uint64_t>(size), arrival);
            m_pending.erase(m_pending.begin(),
                            m_pending.begin() + static_cast<ptrdiff_t>(reader.position() + static_cast<uint64_t>(size)));
        }
        m_changed.notify_all();
        return kZOK;
    }
    void arm() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_isArmed = true;
        m_isHeard = false;
    }
    bool waitHeard(double seconds, Clock::time_point& arrival) {
        std::unique_lock<std::mutex> guard(m_lock);
        if (!m_changed.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return m_isHeard; }))
            return false;
        arrival = m_arrival;
        m_isArmed = false;
        return true;
    }
    bool waitQuiet(double seconds) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return m_isQuiet; });
    }
    uint64_t sampleCount() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_samples;
    }

private:
    void look(const uint8_t* body, uint64_t length, Clock::time_point arrival) {
        ZRef<ZBinaryDecoder> decoder;
        uint8_t code = 0;
        if (ZBinaryDecoder::createWithBytes(body, length, decoder).failed() || decoder->decodeUInt8(&code, 0, 0).failed() ||
            code != TLPSoundMessageSample::kCode)
            return;
        ZRef<TLPSoundMessageSample> message = TLPSoundMessageSample::init();
        if (message->decodeWithCoder(*decoder).failed() || !message->sample() || !message->sample()->buffer())
            return;
        ++m_samples;
        const ZMediaSampleBuffer* buffer = message->sample()->buffer();
        bool hasSound = false;
        for (uint64_t i = 0; i < buffer->length() && !hasSound; ++i)
            hasSound = buffer->bytes()[i] != 0;
        m_isQuiet = !hasSound;
        if (m_isArmed && !m_isHeard && hasSound) {
            m_isHeard = true;
            m_arrival = arrival;
        }
    }

    std::mutex m_lock;  // guards everything below
    std::condition_variable m_changed;
    std::vector<uint8_t> m_pending;
    bool m_isArmed = false;
    bool m_isHeard = false;
    bool m_isQuiet = false;
    uint64_t m_samples = 0;
    Clock::time_point m_arrival;
};

class BenchSoundServer : public TLPSoundServer {
public:
    static ZRef<BenchSoundServer> create() { return ZRef<BenchSoundServer>(new BenchSoundServer); }
    void start(TLPChannelParams* params) override {
        TLPSoundServer::start(params);
        Lock lock(this->lock());
        setOutputLocked(output.get());
    }
    ZRef<WatchingOutput> output{new WatchingOutput};

protected:
    BenchSoundServer() : TLPSoundServer(nullptr) {}
};

void send(TLPSoundServer& server, MDataCoding& message) {
    ZRef<ZBinaryEncoder> body = ZBinaryEncoder::create();
    ZBenchRequire(message.encodeWithCoder(*body), "encode");
    ZRef<ZWriteByteBuffer> framed = ZWriteByteBuffer::create();
    ZBenchRequire(framed->writeVarint(static_cast<int64_t>(body->data()->length())), "frame");
    ZBenchRequire(framed->write(body->data()->bytes(), body->data()->length()), "frame");
    server.receiveData(1, framed->bytes(), framed->length());
}

// A module playing the format from the registry's capture of the default sink.
ZRef<BenchSoundServer> startPlaying(ZRef<ZMediaType> format) {
    ZRef<BenchSoundServer> server = BenchSoundServer::create();
    server->start(TLPChannelParams::create(nullptr, 1, nullptr, nullptr, nullptr).get());
    ZRef<TLPSoundMessageClientHello> hello = TLPSoundMessageClientHello::init();
    hello->setVersion(2);
    send(*server, *hello);
    ZRef<TLPSoundMessageClientFormats> choice = TLPSoundMessageClientFormats::init();
    choice->setFormats({std::move(format)});
    send(*server, *choice);
    if (!server->isPlaying()) {
        std::fprintf(stderr, "benchmark step failed: the module does not play\n");
        std::abort();
    }
    return server;
}

// Starts the daemon with one 48 kHz stereo sink and makes a tone of the
// seconds; the tone's path, or "" (the state told why).
std::string startPulse(ZPulseAudioServer& server, benchmark::State& state, double seconds) {
    std::string why;
    if (!server.start(why, {"load-module module-null-sink sink_name=speakers rate=48000 channels=2"})) {
        state.SkipWithError(("pulseaudio could not start: " + why).c_str());
        return "";
    }
    const std::string wav = server.folder() + "/tone.wav";
    if (!server.run("sox -n -r 48000 -c 2 -b 16 " + wav + " synth " + std::to_string(seconds) + " sine 1000 vol 0.5").ok) {
        state.SkipWithError("sox failed");
        return "";
    }
    return wav;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    return values[at];
}

void BM_ToneOnsetToSampleMessage(benchmark::State& state) {
    ZPulseAudioServer pulse;
    const std::string wav = startPulse(pulse, state, 0.3);
    if (wav.empty())
        return;
    ZRef<BenchSoundServer> server = startPlaying(ZMediaType::pcmType(2, 48000, 16));
    std::vector<double> rounds;
    for (auto _ : state) {
        state.PauseTiming();
        if (!server->output->waitQuiet(5)) {
            state.SkipWithError("no quiet sample");
            break;
        }
        server->output->arm();
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        if (system(("paplay " + wav + " &").c_str()) != 0) {
            state.SkipWithError("paplay failed");
            break;
        }
        Clock::time_point arrival;
        if (!server->output->waitHeard(5, arrival)) {
            state.SkipWithError("the tone never arrived");
            break;
        }
        rounds.push_back(std::chrono::duration<double>(arrival - start).count());
    }
    server->stop();
    state.counters["p50_ms"] = percentile(rounds, 0.5) * 1000;
    state.counters["p95_ms"] = percentile(rounds, 0.95) * 1000;
}
BENCHMARK(BM_ToneOnsetToSampleMessage)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_ToneOnsetToViewerOverTCP(benchmark::State& state) {
    constexpr int kRounds = 20;
    ZPulseAudioServer pulse;
    const std::string wav = startPulse(pulse, state, 0.3);
    if (wav.empty())
        return;
    std::vector<double> rounds;
    for (auto _ : state) {
        const TLPSoundTest::ViewerRun run = TLPSoundTest::runSoundViewer(
            "bench/Engine/TLP/Sound/tlp_sound_onset_viewer.py", wav + " " + std::to_string(kRounds));
        for (const std::string& line : run.lines) {
            if (line.rfind("onset ", 0) == 0)
                rounds.push_back(std::stod(line.substr(6)) / 1000);
        }
        if (!run.ok || rounds.size() != kRounds) {
            std::string said;
            for (const std::string& line : run.lines)
                said += line + "; ";
            state.SkipWithError(("the viewer timed too few onsets: " + said).c_str());
            break;
        }
    }
    state.counters["p50_ms"] = percentile(rounds, 0.5) * 1000;
    state.counters["p95_ms"] = percentile(rounds, 0.95) * 1000;
}
BENCHMARK(BM_ToneOnsetToViewerOverTCP)->Iterations(1)->Unit(benchmark::kMillisecond);

double cpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of parec | opusenc on the monitor while the tone plays; -1 on
// failure.
double peerCpuSeconds(ZPulseAudioServer& pulse, const std::string& wav) {
    const std::string command = "parec -d speakers.monitor --raw --rate=48000 --channels=2 --format=s16le "
                                "--latency-msec=10 | opusenc --quiet --raw --raw-rate 48000 --raw-chan 2 - /dev/null";
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0)
        return -1;
    setpgid(pid, pid);
    // paplay is reaped before the pipeline: its CPU is in afterPlay and so
    // not counted.
    if (!pulse.run("paplay " + wav).ok)
        return -1;
    rusage afterPlay{};
    getrusage(RUSAGE_CHILDREN, &afterPlay);
    kill(-pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    // Only what the pipeline used: paplay's share went in before the kill.
    return cpuSeconds(after) - cpuSeconds(afterPlay);
}

void BM_OpusStreamingCPUAgainstParecOpusenc(benchmark::State& state) {
    ZPulseAudioServer pulse;
    const std::string wav = startPulse(pulse, state, 4.0);
    if (wav.empty())
        return;
    std::vector<double> ours;
    std::vector<double> theirs;
    for (auto _ : state) {
        ZRef<ZObject> copy = ZMediaType::pcmType(2, 48000, 16)->mutableCopy();
        ZMutableMediaType* opus = ZConformsTo<ZMutableMediaType>(copy.get());
        opus->setSubtype(kZMediaTypeOpus);
        ZRef<BenchSoundServer> server = startPlaying(ZRef<ZMediaType>(opus));
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        const Clock::time_point start = Clock::now();
        if (!pulse.run("paplay " + wav).ok) {
            state.SkipWithError("paplay failed");
            break;
        }
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        server->stop();
        if (server->output->sampleCount() == 0) {
            state.SkipWithError("no sample was sent");
            break;
        }
        ours.push_back((cpuSeconds(after) - cpuSeconds(before)) / elapsed);
        const Clock::time_point peerStart = Clock::now();
        const double peer = peerCpuSeconds(pulse, wav);
        if (peer < 0) {
            state.SkipWithError("parec | opusenc failed");
            break;
        }
        theirs.push_back(peer / std::chrono::duration<double>(Clock::now() - peerStart).count());
    }
    const double oursMedian = percentile(ours, 0.5);
    const double theirsMedian = percentile(theirs, 0.5);
    state.counters["cpu_per_s"] = oursMedian;
    state.counters["peer_cpu_per_s"] = theirsMedian;
    state.counters["ratio_to_peer"] = theirsMedian > 0 ? oursMedian / theirsMedian : 0;
}
BENCHMARK(BM_OpusStreamingCPUAgainstParecOpusenc)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
