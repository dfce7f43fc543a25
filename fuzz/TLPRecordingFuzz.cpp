// Arbitrary bytes as a recording file: the playback information (version
// string, trailer length, trailer version and dictionary) must be read or
// refused without reading outside the file, and an accepted recording must
// play back to its end record or a clean failure. Timed packets meet a
// clock that is always far ahead, so pacing never waits.
#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Streams/ZDataInputStream.h"
#include "Engine/TLP/Protocol/TLPVersion.h"
#include "Engine/TLP/TLPClock.h"
#include "Engine/TLP/TLPTransportSrc.h"

namespace {

void discard(void*, const char*, size_t) {}

class RushingClock : public TLPClock {
public:
    int64_t nowMicroseconds() override { return m_now += 10000000; }

private:
    int64_t m_now = 0;
};

// Stops the playback at the end record, as an owner does.
class Stopper : public ZObject {
public:
    static constexpr char kClassName[] = "Stopper";
    ZClassName className() const override { return kClassName; }
    TLPTransportSrc* src = nullptr;
    void ended() { src->dropStream(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0), true);
    (void)quiet;
    ZRef<ZDataInputStream> stream = ZDataInputStream::streamWithBytes(data, size);
    ZRef<RushingClock> clock(new RushingClock);
    ZRef<TLPTransportSrc> src = TLPTransportSrc::initWithDest(nullptr, clock.get());
    ZRef<Stopper> stopper(new Stopper);
    stopper->src = src.get();
    src->addListener(TLPTransportSrcList::kRecordedEnd, ZSelector::createWithMethod(stopper.get(), &Stopper::ended));
    TLPVersion version;
    ZRef<ZDictionary> info;
    // The fastest rate, so that even the longest gap passes in a few steps.
    if (src->setPlaybackRate(INT32_MAX, 1).failed())
        __builtin_trap();
    if (src->startPlayback(stream.get(), version, info).ok()) {
        if (!info)
            __builtin_trap();
        for (size_t step = 0; step < size + 16; ++step)
            if (src->readOnce(0).failed())
                break;
    }
    src->cancel();
    return 0;
}
