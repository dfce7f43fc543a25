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
    // A new bitmap over caller rows. With copy set it owns a copy of the
    // bytesPerRow * height bytes in a buffer with the usual slack rows below
    // (bytesPerRow * (ZRoundUp(height, 8) + 8) bytes); with copy clear it
    // points at the bytes, which the caller keeps alive for the bitmap's
    // lifetime, and dataSize is bytesPerRow * height. A copy that cannot be
    // had (memory, or a size or stride no buffer can have) leaves data() null.
    static ZRef<ZBitmapGeneric> bitmapWithBytes(ZBitmapFormat format, ZIntSize size, int64_t bytesPerRow,
                                                bool isFlipped, const uint8_t* bytes, bool copy);

    void* conformsTo(ZClassName name) override;
    // A deep copy (format, size, stride, flipped, pixels, slack rows).
    ZRef<ZObject> copy() const override;

    // A negative size, or one whose buffer size does not fit in 64 bits,
    // records the size and leaves no buffer (data() null), like a failed
    // allocation.
    void setSize(ZIntSize size) override;
    // Exactly height rows of max(bytesPerRow, width * bytesPerPixel) bytes,
    // without slack; nothing happens when size and stride are unchanged.
    void setSizeWithBytesPerRow(ZIntSize size, int64_t bytesPerRow) override;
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
    void initWithBytes(ZIntSize size, int64_t bytesPerRow, bool isFlipped, const uint8_t* bytes, bool copy);
    void releaseData();
    // Releases the old buffer and owns a new one of bytes bytes (none for a
    // negative count, or when memory is short).
    void allocate(int64_t bytes);

    ZIntSize m_size;
    int64_t m_dataSize = -1;
    uint8_t* m_data = nullptr;
    int64_t m_bytesPerRow = 0;
    bool m_ownsData = true;  // m_data is freed with the bitmap
};
