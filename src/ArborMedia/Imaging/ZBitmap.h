// ZBitmap: a buffer of pixels in one of four formats, addressed by rows.
//
// Row 0 is the first row in memory; a row is bytesPerRow bytes apart from the
// next, and its first bytesPerPixel * width bytes are pixels. When flipped is
// set, row 0 is the bottom row of the image; row addressing never accounts
// for it, only consumers that care about orientation read it. Platform
// bitmaps map their pixels between lockPixels and unlockPixels; callers that
// may meet one bracket their access with these.
//
// Threads: a bitmap is used by one thread at a time.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Values/ZGeometry.h"

// Pixel formats. Any other code counts as 4 bytes per pixel.
using ZBitmapFormat = int32_t;
enum : ZBitmapFormat {
    kZBitmapFormatRGBA32 = 0,  // bytes R, G, B, A
    kZBitmapFormatRGB555 = 1,  // little-endian word: R bits 10-14, G 5-9, B 0-4; bit 15 is 0
    kZBitmapFormatBGRA32 = 2,  // bytes B, G, R, A
    kZBitmapFormatRGB565 = 3,  // little-endian word: R bits 11-15, G 5-10, B 0-4
};

// "RGBA32", "RGB555", "BGRA32", "RGB565"; null for any other code.
const char* ZBitmapFormatName(ZBitmapFormat format);
// True for the two 16-bit formats.
inline constexpr bool ZBitmapFormatIs16Bit(ZBitmapFormat format) {
    return format == kZBitmapFormatRGB555 || format == kZBitmapFormatRGB565;
}

// (a + b - 1) - (a + b - 1) % b with truncating division: 0 stays 0, 1 to 8
// give 8 for b = 8. The caller keeps the sum inside 64 bits.
inline constexpr int64_t ZRoundUp(int64_t a, int64_t b) { return (a + b - 1) - (a + b - 1) % b; }

class ZBitmap : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }

    // A new bitmap of the registered platform implementation, handed the
    // options and the format; a new empty ZBitmapGeneric of the format when
    // there is none. The caller sizes it. Null only when memory is short.
    static ZRef<ZBitmap> platformBitmap(ZBitmapFormat format, const void* options);

    void* conformsTo(ZClassName name) override;
    // "<ZBitmap RGBA32 640x480 2560>": format name (empty for other codes),
    // width, height, bytes per row.
    ZRef<ZString> description() const override;

    // Stores the format without reallocating; callers resize afterwards.
    virtual void setFormat(ZBitmapFormat format);
    // Nothing for bitmaps whose pixels always sit in memory. Calls nest.
    virtual void lockPixels();
    virtual void unlockPixels();
    // Sizes the buffer; the pixels are undefined afterwards unless the size
    // did not change. A buffer that cannot be had leaves data() null.
    virtual void setSize(ZIntSize size) = 0;
    // setSize with a wished-for stride; by default the stride is ignored.
    virtual void setSizeWithBytesPerRow(ZIntSize size, int64_t bytesPerRow);
    virtual int32_t bytesPerPixel() const = 0;
    virtual int64_t bytesPerRow() const = 0;
    // data() + row * bytesPerRow(), unchecked.
    virtual uint8_t* rowAddress(int64_t row) const = 0;
    // The first byte of the buffer; null while there is none.
    virtual uint8_t* data() const = 0;
    virtual ZIntSize size() const = 0;
    virtual ZBitmapFormat format() const;
    // The buffer's size in bytes; -1 before the first buffer.
    virtual int64_t dataSize() const = 0;

    // Row 0 is the bottom row of the image when set; clear after construction.
    bool isFlipped() const { return m_isFlipped; }
    void setFlipped(bool isFlipped) { m_isFlipped = isFlipped; }

protected:
    ZBitmap() = default;
    ~ZBitmap() override = default;

    ZBitmapFormat m_format = kZBitmapFormatRGBA32;  // set by each implementation
    bool m_isFlipped = false;
};
