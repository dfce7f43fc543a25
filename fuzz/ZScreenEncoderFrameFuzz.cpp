// Drives the run-length and progressive screen encoders with frames of
// arbitrary sizes, pitches, buffer lengths, change rectangles, pixel formats
// and rates, as a broken capture source could deliver them. Nothing may crash
// or read past a buffer; every run-length record lies inside the frame and
// its packets cover exactly its pixels; every progressive record lies inside
// the frame on the block grid.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZSampleInfoRects.h"
#include "ArborMedia/ScreenEncoder/ProgressiveEncoder.h"
#include "ArborMedia/ScreenEncoder/TLPRLEEncoder.h"

#include "FuzzFrameInput.h"

namespace {

void discard(void*, const char*, size_t) {}

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void checkRunLength(const ZMediaSample* output, int64_t width, int64_t height, size_t pixelSize) {
    check(output && output->buffer());
    const uint8_t* p = output->buffer()->bytes();
    const size_t n = output->buffer()->length();
    check(n >= 2);
    const size_t count = std::max<size_t>(u16(p), 1);
    size_t pos = 2;
    for (size_t r = 0; r < count; ++r) {
        check(pos + 8 <= n);
        const int64_t x = u16(p + pos), y = u16(p + pos + 2), w = u16(p + pos + 4), h = u16(p + pos + 6);
        pos += 8;
        if (w && h)
            check(x + w <= width && y + h <= height);
        int64_t left = w * h;
        while (left > 0) {
            check(pos < n);
            const uint8_t c = p[pos++];
            check(c >= 2 && c != 128);
            const int64_t pixels = c < 128 ? c : 256 - c;
            check(pixels <= left);
            pos += (c < 128 ? 1 : pixels) * pixelSize;
            left -= pixels;
        }
    }
    check(pos == n);
}

void checkProgressive(const ZMediaSample* output, int64_t width, int64_t height) {
    if (!output)
        return;
    const uint8_t* p = output->buffer()->bytes();
    const size_t n = output->buffer()->length();
    size_t pos = 0;
    while (pos < n) {
        check(pos + 13 <= n);
        const int64_t x = u16(p + pos), y = u16(p + pos + 2), w = u16(p + pos + 4), h = u16(p + pos + 6);
        check(x % 8 == 0 && y % 8 == 0 && w > 0 && h > 0 && h <= 8 && x + w <= width && y + h <= height);
        check(p[pos + 8] == 3 || p[pos + 8] == 7);
        uint32_t length;
        std::memcpy(&length, p + pos + 9, 4);
        pos += 13 + length;
    }
    check(pos == n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), true);
    (void)quiet;
    FuzzFrameInput in{data, size};
    ZRef<TLPRLEEncoder> runLength = TLPRLEEncoder::create();
    ZRef<ProgressiveEncoder> progressive = ProgressiveEncoder::create();
    const bool isFourBytes = in.byte() & 1;
    (void)runLength->setOutputType(ZMediaType::videoTypeWithSubtype(isFourBytes ? 412 : 415).get());
    for (int32_t frame = 0; frame < 8 && !in.isEmpty(); ++frame) {
        const uint8_t flags = in.byte();
        const bool is16Bit = flags & 1;
        const int32_t bytesPerPixel = is16Bit ? 2 : 4;
        // Sizes from 0; sometimes negative or far too large for the buffer.
        int32_t w = in.byte() % 90;
        int32_t h = in.byte() % 70;
        if (flags & 2)
            w = static_cast<int32_t>(in.wide());
        if (flags & 4)
            h = static_cast<int32_t>(in.wide());
        const int64_t rowBytes = std::clamp<int64_t>(w, 0, 90) * bytesPerPixel;
        const int64_t pitch = flags & 8 ? static_cast<int64_t>(in.byte()) * 2 - 40 : rowBytes;
        int64_t length = std::max<int64_t>(pitch, rowBytes) * std::clamp<int64_t>(h, 0, 70);
        if (flags & 16)
            length -= in.byte();
        length = std::clamp<int64_t>(length, 0, 1 << 16);
        std::vector<uint8_t> pixels(static_cast<size_t>(length));
        const uint8_t palette = in.byte();
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = palette & 0x80 ? in.byte() : static_cast<uint8_t>((palette & 0x7F) * ((i / 4) % 3 == 0));
        ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(is16Bit ? kZMediaTypeRGB565LE : kZMediaTypeRGBA);
        (void)type->setIntForKey(kZMediaTypeWidth, w);
        (void)type->setIntForKey(kZMediaTypeHeight, h);
        if (!(flags & 32))
            (void)type->setInt64ForKey(kZMediaTypePitch, pitch);
        ZRef<ZMediaSampleBuffer> buffer = ZMediaSampleBuffer::initWithBytes(pixels.data(), pixels.size(), false);
        if (!buffer)
            return 0;
        ZRef<ZMutableMediaSample> sample =
            ZMutableMediaSample::sampleWithBuffer(type.get(), buffer.get(), 0, frame * (in.byte() / 16.0));
        if (!(flags & 64)) {
            ZRef<ZSampleInfoRects> rects = ZSampleInfoRects::init();
            const int32_t count = in.byte() % 5;
            for (int32_t i = 0; i < count; ++i)
                rects->rects().push_back({in.coordinate(), in.coordinate(), in.coordinate(), in.coordinate()});
            (void)sample->setAttachment(kZMediaSampleAttachmentRects, rects.get());
        }
        if (flags & 128)
            (void)progressive->setBitrate(static_cast<int64_t>(in.byte()) * 600);

        if (!is16Bit) {
            check(runLength->writeSample(sample.get(), 0).ok());
            ZRef<ZMediaSample> output = runLength->readSample();
            checkRunLength(output.get(), std::max(w, 0), std::max(h, 0), isFourBytes ? 4 : 3);
        }
        // Both subtypes are ones the encoder takes.
        (void)progressive->setSourceType(ZMediaType::videoTypeWithSubtype(is16Bit ? kZMediaTypeRGB565LE
                                                                                   : kZMediaTypeRGBA).get());
        check(progressive->writeSample(sample.get(), 0).ok());
        ZRef<ZMediaSample> output = progressive->readSample();
        checkProgressive(output.get(), std::max(w, 0), std::max(h, 0));
    }
    return 0;
}
