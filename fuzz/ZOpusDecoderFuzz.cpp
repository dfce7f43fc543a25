// Feeds arbitrary bytes to the Opus decoder as a peer's packets could carry
// them. The first byte picks the stream's rate and channel count; the rest
// is cut into packets by one-byte lengths, at most 8 a run (each may decode
// to 120 ms of sound, the cost of a run). Nothing may crash, leak or read
// past the bytes; a packet that decodes gives whole frames of the output
// format, at most one second of them.
#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborMedia/Audio/ZOpusDecoder.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"

namespace {

void discard(void*, const char*, size_t) {}

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), true);
    (void)quiet;
    if (size < 1)
        return 0;
    static constexpr int32_t kRates[] = {8000, 12000, 16000, 24000, 48000};
    const int32_t rate = kRates[data[0] % 5];
    const int32_t channels = (data[0] / 5) % 2 + 1;
    ZRef<ZMutableMediaType> type = ZMutableMediaType::audioType(kZMediaTypeOpus);
    check(type->setIntForKey(kZMediaTypeSampleRate, rate).ok());
    check(type->setIntForKey(kZMediaTypeChannels, channels).ok());
    ZRef<ZOpusDecoder> decoder = ZOpusDecoder::create();
    check(decoder->setSourceType(type.get()).ok());
    size_t at = 1;
    for (int packets = 0; at < size && packets < 8; ++packets) {
        const size_t length = data[at] < size - at - 1 ? data[at] : size - at - 1;
        ++at;
        ZRef<ZMediaSample> packet = ZMediaSample::sampleWithBytes(type.get(), data + at, length, 0, 0.0, nullptr);
        at += length;
        if (decoder->writeSample(packet.get(), 0).failed())
            continue;
        ZRef<ZMediaSample> pcm = decoder->readSample();
        check(pcm != nullptr);
        const uint64_t bytes = pcm->buffer()->length();
        check(bytes % (static_cast<uint64_t>(channels) * 2) == 0);
        check(bytes <= static_cast<uint64_t>(rate) * static_cast<uint64_t>(channels) * 2);
    }
    return 0;
}
