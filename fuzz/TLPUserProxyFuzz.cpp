// Arbitrary bytes as what the agent sends the service on the user proxy's
// loopback link: multichannel packets read by the agent source, with the
// proxy's user-to-remote half serving channels 1 to 4 and listening to the
// channel-zero records and control packets. Records go on to a viewer
// destination in multichannel mode, channel data to its channel streams,
// priorities onto them. Nothing may be read outside the input, a malformed
// packet must be refused, and the half must stay consistent whatever order
// the packets come in.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Server/TLPServerUserProxyU2R.h"
#include "Engine/TLP/TLPTransportDest.h"
#include "Engine/TLP/TLPTransportSrc.h"

namespace {

void discard(void*, const char*, size_t) {}

// Delivers the bytes in reads of at most the cut size, then ends.
class CutStream : public ZInputStream {
public:
    CutStream(const uint8_t* bytes, size_t length, size_t cut) : m_bytes(bytes), m_length(length), m_cut(cut) {}
    ZResult waitForData(double) override { return m_at < m_length ? ZResult(kZOK) : ZResult(kZErrEOF); }
    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override {
        if (m_at >= m_length)
            return kZErrEOF;
        const size_t n = std::min<size_t>({m_cut, m_length - m_at, length});
        std::memcpy(buffer, m_bytes + m_at, n);
        m_at += n;
        bytesRead = n;
        return kZOK;
    }

private:
    const uint8_t* m_bytes;
    size_t m_length;
    size_t m_cut;
    size_t m_at = 0;
};

class Sink : public ZOutputStream {
public:
    ZResult write(const void*, uint64_t) override { return kZOK; }
};

// The service's server as the half's observer: counts, and reads what it is
// handed (a message must be a whole string).
class Observer : public ZObject {
public:
    static constexpr char kClassName[] = "Observer";
    ZClassName className() const override { return kClassName; }
    std::atomic<int64_t> calls{0};
    void value(int64_t) { ++calls; }
    void none() { ++calls; }
    void curtain(bool, ZString* message) {
        if (message && message->UTF8String())
            calls += static_cast<int64_t>(strlen(message->UTF8String()));
        ++calls;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0), true);
    (void)quiet;
    if (size < 1)
        return 0;
    ZRef<CutStream> stream(new CutStream(data + 1, size - 1, 1 + data[0] % 128));
    ZRef<Sink> sink(new Sink);
    ZRef<TLPTransportDest> viewer = TLPTransportDest::create();
    if (viewer->setOutputStream(sink.get(), /*createProxyRateInfo=*/false).failed() ||
        viewer->startMultichannel().failed())
        __builtin_trap();
    ZRef<TLPTransportSrc> agent = TLPTransportSrc::initWithDest(nullptr);
    agent->setLimits(4096, 4096, 8192);
    agent->replaceTransportStreams(stream.get());
    agent->useMultichannel();
    ZRef<TLPServerUserProxyU2R> u2r = TLPServerUserProxyU2R::create(agent.get(), viewer.get());
    ZRef<Observer> observer(new Observer);
    u2r->netInfoRequestObservers.add(ZSelector::createWithMethod(observer.get(), &Observer::value));
    u2r->authResultObservers.add(ZSelector::createWithMethod(observer.get(), &Observer::value));
    u2r->sasObservers.add(ZSelector::createWithMethod(observer.get(), &Observer::none));
    u2r->curtainModeObservers.add(ZSelector::createWithMethod(observer.get(), &Observer::curtain));
    u2r->curtainQueryObservers.add(ZSelector::createWithMethod(observer.get(), &Observer::none));
    u2r->failureObservers.add(ZSelector::createWithMethod(observer.get(), &Observer::value));
    for (int64_t channel = 1; channel <= 4; ++channel)
        agent->addChannelHandler(channel, u2r.get(), nullptr);
    // Every step consumes input or ends, so the count bounds the work.
    for (size_t step = 0; step < size + 16; ++step)
        if (agent->readOnce(0).failed())
            break;
    u2r->detach();
    agent->cancel();
    viewer->cancel();
    return 0;
}
