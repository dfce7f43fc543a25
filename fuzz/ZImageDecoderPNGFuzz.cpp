// Decodes arbitrary bytes as PNG into both 32-bit orders and a 16-bit
// bitmap: nothing may crash, hang, leak or touch memory outside the data and
// the rows; the two orders must agree pixel for pixel, straight alpha must
// premultiply to the premultiplied pixels, and a 16-bit bitmap is always
// refused.
#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Imaging/ZImageDecoderPNG.h"

namespace {
void discard(void*, const char*, size_t) {}

// c * a / 255, rounded.
uint8_t premultiplied(uint32_t c, uint32_t a) {
    const uint32_t t = c * a + 128;
    return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), true);
    (void)quiet;
    // 65536 pixels keep each run fast (every decode allocates up to the
    // cap); larger images fail the cap, which is all they can show.
    ZImageDecoder::setMaxPixels(int64_t{1} << 16);
    ZRef<ZData> bytes = ZData::dataWithBytes(data, size);
    ZRef<ZImageDecoderPNG> decoder = ZImageDecoderPNG::decoder();
    ZRef<ZBitmapGeneric> rgba = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
    ZRef<ZBitmapGeneric> bgra = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatBGRA32);
    const bool rgbaDecoded = decoder->decode(bytes.get(), rgba.get()).ok();
    const bool bgraDecoded = decoder->decode(bytes.get(), bgra.get()).ok();
    if (rgbaDecoded != bgraDecoded)
        __builtin_trap();
    if (rgbaDecoded) {
        const ZIntSize extent = rgba->size();
        if (!(bgra->size() == extent) || !ZImageDecoder::acceptsImageSize(extent.width, extent.height))
            __builtin_trap();
        for (int64_t y = 0; y < extent.height; ++y) {
            const uint8_t* a = rgba->rowAddress(y);
            const uint8_t* b = bgra->rowAddress(y);
            for (int64_t x = 0; x < extent.width * 4; x += 4)
                if (a[x] != b[x + 2] || a[x + 1] != b[x + 1] || a[x + 2] != b[x] || a[x + 3] != b[x + 3] ||
                    a[x] > a[x + 3] || a[x + 1] > a[x + 3] || a[x + 2] > a[x + 3])  // premultiplied
                    __builtin_trap();
        }
        ZRef<ZImageDecoderPNG> straight = ZImageDecoderPNG::decoder();
        straight->setStraightAlpha(true);
        ZRef<ZBitmapGeneric> plain = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
        if (straight->decode(bytes.get(), plain.get()).failed() || !(plain->size() == extent))
            __builtin_trap();
        for (int64_t y = 0; y < extent.height; ++y) {
            const uint8_t* a = rgba->rowAddress(y);
            const uint8_t* s = plain->rowAddress(y);
            for (int64_t x = 0; x < extent.width * 4; x += 4)
                if (s[x + 3] != a[x + 3] || premultiplied(s[x], s[x + 3]) != a[x] ||
                    premultiplied(s[x + 1], s[x + 3]) != a[x + 1] || premultiplied(s[x + 2], s[x + 3]) != a[x + 2])
                    __builtin_trap();
        }
    }
    ZRef<ZBitmapGeneric> rgb565 = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGB565);
    if (decoder->decode(bytes.get(), rgb565.get()).ok())
        __builtin_trap();
    return 0;
}
