// Drives the tile codec's encoder with frames of arbitrary sizes, strides,
// buffer lengths, change rectangles, pixels, quality changes and timestamps,
// as a broken capture source could deliver them. Nothing may crash or read
// past a buffer; a refused frame produces no output; every output ends with
// the end-of-frame marker's 32 zero bits.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZSampleInfoRects.h"
#include "ArborMedia/ZVS/TLPZVSEncoder.h"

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
    const int32_t width = 1 + in.byte() % 80;
    const int32_t height = 1 + in.byte() % 60;
    ZRef<TLPZVSEncoder> encoder = TLPZVSEncoder::create();
    encoder->setShouldUseOpenCL(false);
    for (int32_t frame = 0; frame < 8 && !in.isEmpty(); ++frame) {
        const uint8_t flags = in.byte();
        // Mostly the first size; sometimes another one, which must be refused.
        const int32_t w = flags & 1 ? 1 + in.byte() % 80 : width;
        const int32_t h = flags & 2 ? 1 + in.byte() % 60 : height;
        const int64_t pitch = flags & 4 ? static_cast<int64_t>(in.byte()) * 4 + in.byte() % 4 : int64_t{w} * 4;
        int64_t length = pitch * h;
        if (flags & 8)
            length = std::max<int64_t>(0, length - in.byte());
        length = std::min<int64_t>(std::max<int64_t>(length, 0), 1 << 20);
        std::vector<uint8_t> pixels(static_cast<size_t>(length));
        const uint8_t palette = in.byte();
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = palette & 0x80 ? in.byte() : static_cast<uint8_t>((palette & 0x7F) * ((i / 4) % 3 == 0));
        ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(flags & 16 ? kZMediaTypeRGBX : kZMediaTypeRGBA);
        (void)type->setIntForKey(kZMediaTypeWidth, w);
        (void)type->setIntForKey(kZMediaTypeHeight, h);
        (void)type->setInt64ForKey(kZMediaTypePitch, pitch);
        ZRef<ZMediaSampleBuffer> buffer = ZMediaSampleBuffer::initWithBytes(pixels.data(), pixels.size(), false);
        if (!buffer)
            return 0;
        const double timestamp = frame * (in.byte() / 16.0);
        ZRef<ZMutableMediaSample> sample = ZMutableMediaSample::sampleWithBuffer(type.get(), buffer.get(), 0, timestamp);
        if (!(flags & 32)) {
            ZRef<ZSampleInfoRects> rects = ZSampleInfoRects::init();
            const int32_t count = in.byte() % 5;
            for (int32_t i = 0; i < count; ++i)
                rects->rects().push_back({in.coordinate(), in.coordinate(), in.coordinate(), in.coordinate()});
            (void)sample->setAttachment(kZMediaSampleAttachmentRects, rects.get());
        }
        if (flags & 64)
            encoder->setQualityMode(in.byte() & 1);
        if (flags & 128)
            (void)encoder->setQuality(in.byte() / 200.0);
        const ZResult result = encoder->writeSample(sample.get(), 0);
        ZRef<ZMediaSample> output = encoder->readSample();
        if (result.failed()) {
            check(!output);
            continue;
        }
        if (output) {
            const ZMediaSampleBuffer* bytes = output->buffer();
            check(bytes && bytes->length() >= 4);
            check(std::memcmp(bytes->bytes() + bytes->length() - 3, "\0\0\0", 3) == 0);
        }
    }
    return 0;
}
