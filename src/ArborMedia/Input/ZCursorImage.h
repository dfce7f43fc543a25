// ZCursorImage: one cursor picture as the cursor listeners receive it (an
// RGBA32 bitmap, the hotspot, the display scale), and the pure conversions
// that make such pictures from what a system hands out: monochrome AND/XOR
// masks, 32-bit premultiplied ARGB words, and the scale rounding both cursor
// monitors use.
//
// Immutable after creation: any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Values/ZGeometry.h"

class ZBitmap;
class ZBitmapGeneric;

class ZCursorImage : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZCursorImage> imageWithBitmap(ZBitmap* bitmap, ZIntPoint hotspot, double scale);

    void* conformsTo(ZClassName name) override;

    ZBitmap* bitmap() const { return m_bitmap.get(); }
    ZIntPoint hotspot() const { return m_hotspot; }
    double scale() const { return m_scale; }

    // Device pixels per logical pixel rounded down to a multiple of 0.5,
    // with a small tolerance: 1.25 -> 1.0, 1.5 -> 1.5, 1.75 -> 1.5, 2 -> 2.
    // A value that is not finite and positive gives 1.0.
    static double roundedScale(double scale);

    // An RGBA32 bitmap from a monochrome cursor: rows 0..height-1 of the mask
    // are the AND mask, rows height..2*height-1 the XOR mask, each
    // bytesPerRow long, pixel x in bit 7 - x % 8 of byte x / 8. Every column
    // is read (ceil(width / 8) bytes a row). AND 0: opaque, white where XOR
    // is 1, black where 0; AND 1: transparent, except that a cursor made
    // only of AND 1 pixels (a caret that inverts the screen) shows its XOR 1
    // pixels in opaque black. Null when the mask is too short for the size.
    static ZRef<ZBitmapGeneric> bitmapFromMonochromeMask(const uint8_t* mask, uint64_t maskLength,
                                                         int64_t bytesPerRow, ZIntSize size);
    // An RGBA32 bitmap from premultiplied ARGB pixels, one per element of
    // an array of unsigned long (32 significant bits whatever the element's
    // width), colours divided back by alpha. Null for a bad size.
    static ZRef<ZBitmapGeneric> bitmapFromPremultipliedARGB(const unsigned long* pixels, uint64_t pixelCount,
                                                            ZIntSize size);
    // True when the bitmap is RGBA32 or BGRA32 and every alpha byte is 0.
    static bool isTransparent(const ZBitmap* bitmap);

protected:
    ZCursorImage() = default;
    ~ZCursorImage() override;

private:
    ZRef<ZBitmap> m_bitmap;
    ZIntPoint m_hotspot;
    double m_scale = 1.0;
};
