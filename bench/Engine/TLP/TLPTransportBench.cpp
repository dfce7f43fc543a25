// The protocol transport's send path against its natural peers, each in the
// same run and on the same loopback link:
//  - bulk channel data, writer -> loopback TCP -> reader, against a raw
//    loopback copy with the same buffers (64 KiB writes, 8 KiB reads);
//  - the same through the AES-128-CBC crypt streams, against EVP
//    AES-128-CBC alone on the same bytes;
//  - small channel-zero records per second against raw small writes;
//  - the delay of a 1 KB priority-9 chunk while video fills the link,
//    against the same chunk on an idle link.
// Each prints its ratio as a counter.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Crypto/ZCryptInputStream.h"
#include "ArborFoundation/Crypto/ZCryptOutputStream.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "ArborFoundation/Streams/MMultichannel.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/MTLPTransportCallback.h"
#include "Engine/TLP/TLPMultichannelDest.h"
#include "Engine/TLP/TLPTransportDest.h"
#include "Engine/TLP/TLPTransportSrc.h"
#include "Support/ZBenchLoopback.h"
#include "Support/ZBenchRequire.h"

namespace {

constexpr size_t kWriteSize = 65536;
constexpr size_t kReadSize = 8192;
constexpr double kTimeoutSeconds = 30.0;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Counts what arrives per channel and wakes a waiter.
class Counter : public ZObject, public MTLPTransportCallback {
public:
    static constexpr char kClassName[] = "BenchCounter";
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<Counter, ZObject, MTLPTransportCallback>(this, name);
    }
    void receiveData(int64_t channel, const void*, uint64_t length) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bytes[channel == 9 ? 1 : 0] += length;
        if (channel == 9)
            m_urgentArrival = now();
        m_changed.notify_all();
    }
    void channelClosed() override {}
    void record(uint32_t, ZData*) {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_records;
        m_changed.notify_all();
    }
    bool waitFor(uint64_t bytes, int index = 0) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::duration<double>(kTimeoutSeconds),
                                  [&] { return m_bytes[index] >= bytes; });
    }
    bool waitForRecords(uint64_t n) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::duration<double>(kTimeoutSeconds), [&] { return m_records >= n; });
    }
    double urgentArrival() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_urgentArrival;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    uint64_t m_bytes[2] = {0, 0};
    uint64_t m_records = 0;
    double m_urgentArrival = 0;
};

// Both halves of one connection over loopback TCP, optionally through the
// crypt streams, in multichannel mode unless records are measured.
struct Link {
    ZRef<ZServerSocket> client;
    ZRef<ZServerSocket> server;
    ZRef<TLPTransportDest> dest;
    ZRef<TLPTransportSrc> src;
    ZRef<Counter> counter{new Counter};

    bool open(bool isEncrypted, bool isMultichannel) {
        ZRef<ZSocketEndpoint> any = ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(), 0);
        ZRef<ZServerSocket> listener = ZSocket::tcpSocketBoundToEndpoint(any.get(), false);
        if (!listener || listener->listen(1).failed())
            return false;
        ZRef<ZSocketEndpoint> at = ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(),
                                                                             listener->localEndpoint()->port());
        client = ZSocket::tcpSocketForFamily(1);
        if (client->connectWithTimeout(at.get(), kTimeoutSeconds).failed() ||
            listener->acceptWithTimeout(server, kTimeoutSeconds).failed())
            return false;
        listener->close();
        ZRef<ZOutputStream> out = ZSocketOutputStream::streamWithSocket(client.get());
        ZRef<ZInputStream> in = ZSocketInputStream::streamWithSocket(server.get());
        if (isEncrypted) {
            const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
            ZRef<ZData> keyData = ZData::dataWithBytes(key, sizeof key);
            ZRef<ZCryptOutputStream> cryptOut = ZCryptOutputStream::streamWithStream(out.get());
            ZRef<ZCryptInputStream> cryptIn = ZCryptInputStream::streamWithStream(in.get());
            ZBenchRequire(cryptOut->setKey(keyData.get()), "output key");
            ZBenchRequire(cryptIn->setKey(keyData.get()), "input key");
            out = cryptOut;
            in = cryptIn;
        }
        dest = TLPTransportDest::create();
        ZBenchRequire(dest->setOutputStream(out.get(), false), "output stream");
        dest->useVarintFraming();
        src = TLPTransportSrc::initWithDest(nullptr);
        src->replaceTransportStreams(in.get());
        src->useVarintFraming();
        src->addListener(TLPTransportSrcList::kRecords, ZSelector::createWithMethod(counter.get(), &Counter::record));
        src->addChannelHandler(5, counter.get(), nullptr);
        src->addChannelHandler(9, counter.get(), nullptr);
        if (isMultichannel) {
            ZBenchRequire(dest->startMultichannel(), "multichannel");
            src->useMultichannel();
        }
        ZBenchRequire(src->start(), "reader");
        return true;
    }
    ~Link() {
        if (dest)
            dest->cancel();
        if (src)
            src->cancel();
        if (client)
            client->close();
        if (server)
            server->close();
        if (src)
            src->waitUntilReaderEnds();
    }
    ZRef<ZOutputStream> channel(uint32_t number) { return dest->multichannelDest()->outputStreamForChannel(number); }
};

// The raw peer: the same bytes, written in the same sizes and read in the
// same sizes by a thread.
double rawCopySeconds(uint64_t bytes, size_t writeSize, size_t readSize) {
    auto [client, server] = ZBench::loopbackPair();
    if (client < 0)
        return 0;
    std::thread reader([&, server = server] {
        std::vector<char> buffer(readSize);
        uint64_t got = 0;
        while (got < bytes) {
            ssize_t n = ::recv(server, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            got += static_cast<uint64_t>(n);
        }
    });
    std::vector<char> block(writeSize, 'v');
    const double start = now();
    for (uint64_t sent = 0; sent < bytes; sent += writeSize)
        if (!ZBench::sendAll(client, block.data(), block.size()))
            break;
    reader.join();
    const double seconds = now() - start;
    ::close(client);
    ::close(server);
    return seconds;
}

double transportSeconds(Link& link, uint64_t bytes, uint64_t& target) {
    ZRef<ZOutputStream> video = link.channel(5);
    std::vector<char> block(kWriteSize, 'v');
    const double start = now();
    for (uint64_t sent = 0; sent < bytes; sent += kWriteSize)
        ZBenchRequire(video->write(block.data(), block.size()), "channel write");
    target += bytes;
    if (!link.counter->waitFor(target))
        return 0;
    return now() - start;
}

void BM_BulkChannelDataVersusRawCopy(benchmark::State& state) {
    const uint64_t bytes = static_cast<uint64_t>(state.range(0)) << 20;
    Link link;
    if (!link.open(/*isEncrypted=*/false, /*isMultichannel=*/true)) {
        state.SkipWithError("no loopback link");
        return;
    }
    uint64_t target = 0;
    double ours = 0;
    double raw = 0;
    for (auto _ : state) {
        ours += transportSeconds(link, bytes, target);
        raw += rawCopySeconds(bytes, kWriteSize, kReadSize);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["transport_MB_per_s"] = ours > 0 ? bytes * n / ours / 1e6 : 0;
    state.counters["raw_MB_per_s"] = raw > 0 ? bytes * n / raw / 1e6 : 0;
    state.counters["transport_to_raw"] = ours > 0 ? raw / ours : 0;
}
BENCHMARK(BM_BulkChannelDataVersusRawCopy)->Arg(64)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// EVP AES-128-CBC over the same bytes, 64 KiB at a time.
double evpSeconds(uint64_t bytes) {
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const uint8_t iv[16] = {};
    std::vector<uint8_t> in(kWriteSize, 'v');
    std::vector<uint8_t> out(kWriteSize + 32);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const double start = now();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
    int n = 0;
    for (uint64_t done = 0; done < bytes; done += kWriteSize)
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_EncryptFinal_ex(ctx, out.data(), &n);
    const double seconds = now() - start;
    benchmark::DoNotOptimize(out.data());
    EVP_CIPHER_CTX_free(ctx);
    return seconds;
}

void BM_EncryptedChannelDataVersusEVP(benchmark::State& state) {
    const uint64_t bytes = static_cast<uint64_t>(state.range(0)) << 20;
    Link link;
    if (!link.open(/*isEncrypted=*/true, /*isMultichannel=*/true)) {
        state.SkipWithError("no loopback link");
        return;
    }
    uint64_t target = 0;
    double ours = 0;
    double evp = 0;
    for (auto _ : state) {
        ours += transportSeconds(link, bytes, target);
        evp += evpSeconds(bytes);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["transport_MB_per_s"] = ours > 0 ? bytes * n / ours / 1e6 : 0;
    state.counters["evp_MB_per_s"] = evp > 0 ? bytes * n / evp / 1e6 : 0;
    state.counters["transport_to_evp"] = ours > 0 ? evp / ours : 0;
}
BENCHMARK(BM_EncryptedChannelDataVersusEVP)->Arg(32)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Small records (64-byte bodies) in single-stream varint framing, against
// raw 66-byte writes read in 8 KiB reads.
void BM_SmallRecordsVersusRawSmallWrites(benchmark::State& state) {
    const uint64_t count = static_cast<uint64_t>(state.range(0));
    const std::string body(64, 'r');
    Link link;
    if (!link.open(/*isEncrypted=*/false, /*isMultichannel=*/false)) {
        state.SkipWithError("no loopback link");
        return;
    }
    uint64_t target = 0;
    double ours = 0;
    double raw = 0;
    for (auto _ : state) {
        const double start = now();
        for (uint64_t i = 0; i < count; ++i)
            ZBenchRequire(link.dest->sendChannelData(70, body.data(), body.size()), "record");
        target += count;
        if (!link.counter->waitForRecords(target)) {
            state.SkipWithError("records did not arrive");
            return;
        }
        ours += now() - start;
        raw += rawCopySeconds(count * (body.size() + 2), body.size() + 2, kReadSize);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["records_per_s"] = ours > 0 ? count * n / ours : 0;
    state.counters["raw_writes_per_s"] = raw > 0 ? count * n / raw : 0;
    state.counters["records_to_raw"] = ours > 0 ? raw / ours : 0;
}
BENCHMARK(BM_SmallRecordsVersusRawSmallWrites)->Arg(100000)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The delay of a 1 KB chunk on a priority-9 channel, from its write to its
// arrival, while a priority-5 video channel keeps its buffer full, against
// the same chunk on an idle link.
void BM_UrgentChunkDelayUnderVideo(benchmark::State& state) {
    Link link;
    if (!link.open(/*isEncrypted=*/false, /*isMultichannel=*/true)) {
        state.SkipWithError("no loopback link");
        return;
    }
    ZRef<ZOutputStream> video = link.channel(5);
    ZRef<ZOutputStream> sound = link.channel(9);
    ZConformsTo<TLPMultichannelDest>(sound)->setPriority(9);
    const std::vector<char> chunk(1024, 's');
    auto delay = [&](uint64_t& soundBytes) {
        const double start = now();
        ZBenchRequire(sound->write(chunk.data(), chunk.size()), "sound write");
        soundBytes += chunk.size();
        if (!link.counter->waitFor(soundBytes, 1))
            return 0.0;
        return link.counter->urgentArrival() - start;
    };
    uint64_t soundBytes = 0;
    std::vector<double> idle;
    for (int i = 0; i < 50; ++i)
        idle.push_back(delay(soundBytes));
    std::atomic<bool> isFilling{true};
    std::thread filler([&] {
        std::vector<char> block(kWriteSize, 'v');
        while (isFilling && video->write(block.data(), block.size()).ok()) {
        }
    });
    std::vector<double> busy;
    for (auto _ : state)
        busy.push_back(delay(soundBytes));
    isFilling = false;
    link.dest->cancel();  // ends a write the filler is blocked in
    filler.join();
    std::sort(idle.begin(), idle.end());
    std::sort(busy.begin(), busy.end());
    const double idleMedian = idle[idle.size() / 2];
    const double busyMedian = busy.empty() ? 0 : busy[busy.size() / 2];
    state.counters["busy_median_us"] = busyMedian * 1e6;
    state.counters["busy_p90_us"] = busy.empty() ? 0 : busy[busy.size() * 9 / 10] * 1e6;
    state.counters["idle_median_us"] = idleMedian * 1e6;
    state.counters["busy_to_idle"] = idleMedian > 0 ? busyMedian / idleMedian : 0;
}
BENCHMARK(BM_UrgentChunkDelayUnderVideo)->UseRealTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
