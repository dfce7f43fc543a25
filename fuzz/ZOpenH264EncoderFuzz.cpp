// Drives the software H.264 encoder with frames whose size, plane offsets,
// pitches and buffer length come from the fuzzer, as a capture source's
// sample types could carry them. The first bytes pick the source subtype and
// size; each frame then sets random plane keys and a random buffer length.
// Nothing may crash, leak or read outside the frame's buffer; an accepted
// frame always leaves one encoded sample to read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZOpenH264Encoder.h"
#include "FuzzFrameInput.h"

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
    FuzzFrameInput in{data, size};
    static constexpr int32_t kSubtypes[] = {kZMediaTypeYV12, 302, 303, kZMediaTypeNV12, kZMediaType2VUY};
    const int32_t subtype = kSubtypes[in.byte() % 5];
    const int32_t width = 1 + in.byte() % 72;
    const int32_t height = 1 + in.byte() % 72;
    ZRef<ZMutableMediaType> source = ZMutableMediaType::videoType(subtype);
    check(source->setIntForKey(kZMediaTypeWidth, width).ok());
    check(source->setIntForKey(kZMediaTypeHeight, height).ok());
    ZRef<ZOpenH264Encoder> encoder = ZOpenH264Encoder::create();
    if (encoder->setSourceType(source.get()).failed())
        return 0;
    static constexpr int32_t kPlaneKeys[] = {kZMediaTypeWidth,   kZMediaTypeHeight,   kZMediaTypeYPitch,
                                             kZMediaTypeUOffset, kZMediaTypeUPitch,   kZMediaTypeVOffset,
                                             kZMediaTypeVPitch,  kZMediaTypeUVOffset, kZMediaTypeUVPitch};
    for (int frames = 0; frames < 3 && !in.isEmpty(); ++frames) {
        ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(subtype);
        // A laid-out frame most of the time, so that encoding is reached.
        const int64_t luma = int64_t{width} * height;
        const int64_t defaults[] = {width, height, width, luma, width / 2, luma + luma / 4, width / 2, luma, width};
        const uint8_t changed = in.byte();
        for (size_t k = 0; k < sizeof kPlaneKeys / sizeof kPlaneKeys[0]; ++k) {
            const bool isChanged = (changed >> (k % 8)) & 1 && k % 3 == static_cast<size_t>(frames);
            check(type->setInt64ForKey(kPlaneKeys[k], isChanged ? in.offsetFrom(defaults[k]) : defaults[k]).ok());
        }
        const int64_t length = in.offsetFrom(luma * 3 / 2);
        std::vector<uint8_t> bytes(static_cast<size_t>(length < 0 ? 0 : length > 65536 ? 65536 : length));
        for (uint8_t& b : bytes)
            b = in.byte();
        ZRef<ZMediaSample> frame = ZMediaSample::sampleWithBytes(type.get(), bytes.data(), bytes.size(), 0,
                                                                 frames / 30.0, nullptr);
        const bool isAccepted = encoder->writeSample(frame.get(), in.byte() & 1).ok();
        check(static_cast<bool>(encoder->readSample()) == isAccepted);
    }
    return 0;
}
