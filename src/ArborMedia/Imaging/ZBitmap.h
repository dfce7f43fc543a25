// ZBitmap: a buffer of pixels in one of four formats, addressed by rows.
//
// Row 0 is the first row in memory; a row is bytesPerRow bytes apart from the
// next, and its first bytesPerPixel * width bytes are pixels. Platform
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

class ZBitmap : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }

    void* conformsTo(ZClassName name) override;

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
