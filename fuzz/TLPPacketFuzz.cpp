// Arbitrary bytes as what a peer sends on a connection, cut into reads at
// places the input itself chooses. The first byte picks the mode (single
// stream or multichannel, legacy or varint records) and the next ones the
// read sizes; the rest is the stream. The receiving half must take every
// cut the same way, refuse what is malformed or over its caps, and never
// read outside the bytes or wait for bytes that cannot come. Timed packets
// meet a clock that is always far ahead, so pacing never waits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "Engine/TLP/MTLPTransportCallback.h"
#include "Engine/TLP/TLPClock.h"
#include "Engine/TLP/TLPTransportDest.h"
#include "Engine/TLP/TLPTransportSrc.h"

namespace {

void discard(void*, const char*, size_t) {}

// Delivers the bytes in reads of the sizes given, then ends.
class CutStream : public ZInputStream {
public:
    CutStream(const uint8_t* bytes, size_t length, std::vector<size_t> cuts)
        : m_bytes(bytes), m_length(length), m_cuts(std::move(cuts)) {}
    ZResult waitForData(double) override { return m_at < m_length ? ZResult(kZOK) : ZResult(kZErrEOF); }
    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override {
        if (m_at >= m_length)
            return kZErrEOF;
        size_t n = m_cuts.empty() ? m_length : m_cuts[m_next++ % m_cuts.size()];
        n = std::min<size_t>({n, m_length - m_at, length});
        std::memcpy(buffer, m_bytes + m_at, n);
        m_at += n;
        bytesRead = n;
        return kZOK;
    }

private:
    const uint8_t* m_bytes;
    size_t m_length;
    std::vector<size_t> m_cuts;
    size_t m_at = 0;
    size_t m_next = 0;
};

// Ten seconds pass between any two looks.
class RushingClock : public TLPClock {
public:
    int64_t nowMicroseconds() override { return m_now += 10000000; }

private:
    int64_t m_now = 0;
};

class Sink : public ZObject, public MTLPTransportCallback {
public:
    static constexpr char kClassName[] = "Sink";
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override { return ZConformsToChain<Sink, ZObject, MTLPTransportCallback>(this, name); }
    void receiveData(int64_t, const void* bytes, uint64_t length) override {
        // Touch every byte handed over: it must lie inside the input.
        volatile uint8_t sum = 0;
        for (uint64_t i = 0; i < length; ++i)
            sum = sum + static_cast<const uint8_t*>(bytes)[i];
    }
    void channelClosed() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0), true);
    (void)quiet;
    if (size < 3)
        return 0;
    const uint8_t mode = data[0];
    std::vector<size_t> cuts;
    for (size_t i = 1; i < 3; ++i)
        cuts.push_back(1 + data[i] % 64 * (i == 1 ? 1 : 97));
    ZRef<CutStream> stream(new CutStream(data + 3, size - 3, cuts));
    ZRef<RushingClock> clock(new RushingClock);
    ZRef<TLPTransportSrc> src = TLPTransportSrc::initWithDest(nullptr, clock.get());
    ZRef<Sink> sink(new Sink);
    src->addChannelHandler(5, sink.get(), nullptr);
    src->setLimits(2048, 2048, 4096);
    // The fastest rate, so that even the longest gap passes in a few steps.
    if (src->setPlaybackRate(INT32_MAX, 1).failed())
        __builtin_trap();
    src->replaceTransportStreams(stream.get());
    if (mode & 1)
        src->useMultichannel();
    if (mode & 2)
        src->useVarintFraming();
    // Every step consumes input or ends, so the count bounds the work.
    for (size_t step = 0; step < size + 16; ++step)
        if (src->readOnce(0).failed())
            break;
    src->cancel();
    return 0;
}
