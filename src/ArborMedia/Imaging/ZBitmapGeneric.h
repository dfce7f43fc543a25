// ZBitmapGeneric: a bitmap whose pixels are a plain buffer in process memory.
//
// setSize allocates rows padded to whole groups of 8 pixels and a buffer of
// the row count rounded up to a multiple of 8 plus 8 more rows, so that code
// working on whole 8 x 8 blocks at the right and bottom edges stays inside
// the buffer. Setting the size it already has keeps the buffer and pixels.
#pragma once

#include "ArborMedia/Imaging/ZBitmap.h"

class ZBitmapGeneric : public ZBitmap {
    Z_DECLARE_CLASS();

public:
    // A new empty bitmap of the format: size 0 x 0, no buffer, dataSize -1.
    static ZRef<ZBitmapGeneric> bitmapWithFormat(ZBitmapFormat format);

    void* conformsTo(ZClassName name) override;

    // A negative size, or one whose buffer size does not fit in 64 bits,
    // records the size and leaves no buffer (data() null), like a failed
    // allocation.
    void setSize(ZIntSize size) override;
    // 2 for the 16-bit formats, 4 for every other code.
    int32_t bytesPerPixel() const override;
    int64_t bytesPerRow() const override;
    // Null while there is no buffer.
    uint8_t* rowAddress(int64_t row) const override;
    uint8_t* data() const override;
    ZIntSize size() const override;
    int64_t dataSize() const override;

protected:
    explicit ZBitmapGeneric(ZBitmapFormat format);
    ~ZBitmapGeneric() override;

private:
    void releaseData();

    ZIntSize m_size;
    int64_t m_dataSize = -1;
    uint8_t* m_data = nullptr;
    int64_t m_bytesPerRow = 0;
    bool m_ownsData = true;  // m_data is freed with the bitmap
};
