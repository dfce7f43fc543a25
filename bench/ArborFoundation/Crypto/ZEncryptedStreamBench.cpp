// The encrypted stream pair against its natural peer, OpenSSL's EVP
// AES-128-CBC on the same bytes: full 32766-byte frames (32768 bytes on the
// wire) written and read. The ratio counters are our time over the peer's;
// the framing (lengths, frame buffer, ring buffer, locks) should cost under
// 10%.
//
// Reading has three peers. EVP alone decrypts the wire where it lies in
// memory. Any reader of a stream first copies the bytes out of it (from the
// kernel, for a socket), so the two others read the same wire from the same
// kind of stream into a buffer, frame by frame, and decrypt it there: in
// place (the least memory traffic possible), or into a second buffer, which
// is the data movement of our reader (raw bytes in its 0x8000-byte ring,
// plaintext decrypted into the caller's buffer). The ratio to the last is
// the cost of the framing itself; ours and that peer take turns going first.
//
// The ratios are of elapsed time; the cpu_ ratios are of this thread's
// processor time over the same stretches, which a machine shared with other
// work disturbs far less (a stretch is a millisecond or two, shorter than the
// scheduler's slices).
#include <benchmark/benchmark.h>
#include <time.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "ArborFoundation/Crypto/ZCryptInputStream.h"
#include "ArborFoundation/Crypto/ZCryptOutputStream.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Streams/ZDataInputStream.h"
#include "ArborFoundation/Streams/ZDataOutputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "Support/ZBenchRequire.h"

namespace {

constexpr uint64_t kPayload = ZCryptOutputStream::kMaxFramePayload;  // 32766
constexpr uint64_t kWireFrame = 32768;
// Frames per read round: about 2 MB, so that making the streams costs little.
constexpr int kFramesPerRound = 64;

const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double cpuNow() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Takes every write and keeps nothing, like a socket that never blocks.
class DiscardingOutputStream : public ZOutputStream {
public:
    static ZRef<DiscardingOutputStream> make() { return ZRef<DiscardingOutputStream>(new DiscardingOutputStream); }
    ZResult write(const void* bytes, uint64_t length) override {
        benchmark::DoNotOptimize(bytes);
        Lock lock(m_lock);
        addToByteCountLocked(length);
        return kZOK;
    }
};

ZRef<ZCryptOutputStream> makeWriter() {
    ZRef<ZCryptOutputStream> writer = ZCryptOutputStream::streamWithStream(DiscardingOutputStream::make().get());
    ZBenchRequire(writer->setKey(ZData::dataWithBytes(kKey, sizeof kKey).get()), "setKey");
    return writer;
}

// One CBC chain in one direction, as the peer runs it.
struct EvpCBC {
    explicit EvpCBC(bool isEncrypting) {
        const uint8_t iv[16] = {};
        context = EVP_CIPHER_CTX_new();
        EVP_CipherInit_ex(context, EVP_aes_128_cbc(), nullptr, kKey, iv, isEncrypting ? 1 : 0);
        EVP_CIPHER_CTX_set_padding(context, 0);
    }
    ~EvpCBC() { EVP_CIPHER_CTX_free(context); }
    void run(const uint8_t* in, uint8_t* out, int length) {
        int written = 0;
        EVP_CipherUpdate(context, out, &written, in, length);
    }
    EVP_CIPHER_CTX* context;
};

// The wire of kFramesPerRound full frames.
const ZRef<ZMutableData>& roundWire() {
    static const ZRef<ZMutableData> wire = [] {
        ZRef<ZMutableData> sink = ZMutableData::dataWithCapacity(16 + kFramesPerRound * kWireFrame);
        ZRef<ZCryptOutputStream> writer =
            ZCryptOutputStream::streamWithStream(ZDataOutputStream::streamWithData(sink.get()).get());
        ZBenchRequire(writer->setKey(ZData::dataWithBytes(kKey, sizeof kKey).get()), "setKey");
        std::vector<uint8_t> payload(kPayload, 0x5A);
        for (int i = 0; i < kFramesPerRound; ++i)
            ZBenchRequire(writer->write(payload.data(), payload.size()), "write");
        return sink;
    }();
    return wire;
}

// Reads one round through a new stream pair; answers the bytes delivered.
uint64_t readRound(std::vector<uint8_t>& out) {
    const ZRef<ZMutableData>& wire = roundWire();
    ZRef<ZCryptInputStream> reader =
        ZCryptInputStream::streamWithStream(ZDataInputStream::streamWithBytes(wire->bytes(), wire->length()).get());
    ZBenchRequire(reader->setKey(ZData::dataWithBytes(kKey, sizeof kKey).get()), "setKey");
    uint64_t total = 0;
    for (int i = 0; i < kFramesPerRound; ++i) {
        uint64_t n = 0;
        ZBenchRequire(reader->readFully(out.data(), kPayload, &n), "readFully");
        total += n;
    }
    return total;
}

void decryptRoundWithEvp(std::vector<uint8_t>& out) {
    const ZRef<ZMutableData>& wire = roundWire();
    EvpCBC evp(/*isEncrypting=*/false);
    const auto* in = static_cast<const uint8_t*>(wire->bytes());
    evp.run(in, out.data(), 16);
    for (int i = 0; i < kFramesPerRound; ++i)
        evp.run(in + 16 + i * kWireFrame, out.data(), static_cast<int>(kWireFrame));
}

// The peers that read the wire from a stream, frame by frame, into raw and
// decrypt it into out; raw may be out itself.
void readAndDecryptRoundWithEvp(std::vector<uint8_t>& raw, std::vector<uint8_t>& out) {
    const ZRef<ZMutableData>& wire = roundWire();
    ZRef<ZDataInputStream> source = ZDataInputStream::streamWithBytes(wire->bytes(), wire->length());
    EvpCBC evp(/*isEncrypting=*/false);
    uint64_t n = 0;
    ZBenchRequire(source->readFully(raw.data(), 16, &n), "readFully");
    evp.run(raw.data(), out.data(), 16);
    for (int i = 0; i < kFramesPerRound; ++i) {
        ZBenchRequire(source->readFully(raw.data(), kWireFrame, &n), "readFully");
        evp.run(raw.data(), out.data(), static_cast<int>(kWireFrame));
    }
}

void BM_ZCryptOutputStreamWrite(benchmark::State& state) {
    ZRef<ZCryptOutputStream> writer = makeWriter();
    std::vector<uint8_t> payload(kPayload, 0x5A);
    for (auto _ : state)
        ZBenchRequire(writer->write(payload.data(), payload.size()), "write");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPayload));
}
BENCHMARK(BM_ZCryptOutputStreamWrite);

void BM_EvpAES128CBCEncrypt(benchmark::State& state) {
    EvpCBC evp(/*isEncrypting=*/true);
    std::vector<uint8_t> frame(kWireFrame, 0x5A);
    for (auto _ : state) {
        evp.run(frame.data(), frame.data(), static_cast<int>(frame.size()));
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPayload));
}
BENCHMARK(BM_EvpAES128CBCEncrypt);

void BM_ZCryptInputStreamRead(benchmark::State& state) {
    std::vector<uint8_t> out(kPayload);
    for (auto _ : state)
        benchmark::DoNotOptimize(readRound(out));
    state.SetBytesProcessed(state.iterations() * kFramesPerRound * static_cast<int64_t>(kPayload));
}
BENCHMARK(BM_ZCryptInputStreamRead);

void BM_EvpAES128CBCDecrypt(benchmark::State& state) {
    std::vector<uint8_t> out(kWireFrame);
    for (auto _ : state) {
        decryptRoundWithEvp(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kFramesPerRound * static_cast<int64_t>(kPayload));
}
BENCHMARK(BM_EvpAES128CBCDecrypt);

void BM_EvpAES128CBCReadAndDecryptInPlace(benchmark::State& state) {
    std::vector<uint8_t> out(kWireFrame);
    for (auto _ : state) {
        readAndDecryptRoundWithEvp(out, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kFramesPerRound * static_cast<int64_t>(kPayload));
}
BENCHMARK(BM_EvpAES128CBCReadAndDecryptInPlace);

void BM_EvpAES128CBCReadAndDecryptAcross(benchmark::State& state) {
    std::vector<uint8_t> raw(kWireFrame), out(kWireFrame);
    for (auto _ : state) {
        readAndDecryptRoundWithEvp(raw, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kFramesPerRound * static_cast<int64_t>(kPayload));
}
BENCHMARK(BM_EvpAES128CBCReadAndDecryptAcross);

// Both directions against their peers in the same run, interleaved so that
// all see the same machine state. write_ratio_to_evp and read_framing_ratio
// are the framing's cost (goal: below 1.10).
void BM_EncryptedStreamRatio(benchmark::State& state) {
    ZRef<ZCryptOutputStream> writer = makeWriter();
    EvpCBC evp(/*isEncrypting=*/true);
    std::vector<uint8_t> payload(kPayload, 0x5A);
    std::vector<uint8_t> frame(kWireFrame, 0x5A);
    std::vector<uint8_t> out(kWireFrame), raw(kWireFrame);
    double writeOurs = 0, writeEvp = 0, readOurs = 0, readEvp = 0, readInPlace = 0, readAcross = 0;
    // Processor time of the same stretches: write ours, write EVP, read ours, read across.
    double cpu[4] = {};
    // The two reads of the framing ratio take turns going first: the one
    // that follows the other finds the wire in the caches.
    bool isOursFirst = true;
    for (auto _ : state) {
        double c0 = cpuNow();
        double t0 = now();
        for (int i = 0; i < kFramesPerRound; ++i)
            ZBenchRequire(writer->write(payload.data(), payload.size()), "write");
        double t1 = now();
        double c1 = cpuNow();
        for (int i = 0; i < kFramesPerRound; ++i)
            evp.run(frame.data(), frame.data(), static_cast<int>(frame.size()));
        double t2 = now();
        double c2 = cpuNow();
        decryptRoundWithEvp(out);
        double t3 = now();
        readAndDecryptRoundWithEvp(out, out);
        double t4 = now();
        const auto readOursTimed = [&] {
            const double c = cpuNow(), t = now();
            benchmark::DoNotOptimize(readRound(out));
            readOurs += now() - t;
            cpu[2] += cpuNow() - c;
        };
        const auto readAcrossTimed = [&] {
            const double c = cpuNow(), t = now();
            readAndDecryptRoundWithEvp(raw, out);
            readAcross += now() - t;
            cpu[3] += cpuNow() - c;
        };
        if (isOursFirst) {
            readOursTimed();
            readAcrossTimed();
        } else {
            readAcrossTimed();
            readOursTimed();
        }
        isOursFirst = !isOursFirst;
        writeOurs += t1 - t0;
        writeEvp += t2 - t1;
        readEvp += t3 - t2;
        readInPlace += t4 - t3;
        cpu[0] += c1 - c0;
        cpu[1] += c2 - c1;
    }
    const double megabytes = static_cast<double>(state.iterations()) * kFramesPerRound * kPayload / 1e6;
    state.counters["write_MBps"] = writeOurs > 0 ? megabytes / writeOurs : 0;
    state.counters["read_MBps"] = readOurs > 0 ? megabytes / readOurs : 0;
    state.counters["write_ratio_to_evp"] = writeEvp > 0 ? writeOurs / writeEvp : 0;
    state.counters["read_ratio_to_evp"] = readEvp > 0 ? readOurs / readEvp : 0;
    state.counters["read_ratio_to_read_evp_in_place"] = readInPlace > 0 ? readOurs / readInPlace : 0;
    state.counters["read_framing_ratio"] = readAcross > 0 ? readOurs / readAcross : 0;
    state.counters["cpu_write_ratio_to_evp"] = cpu[1] > 0 ? cpu[0] / cpu[1] : 0;
    state.counters["cpu_read_framing_ratio"] = cpu[3] > 0 ? cpu[2] / cpu[3] : 0;
}
BENCHMARK(BM_EncryptedStreamRatio);

}  // namespace
