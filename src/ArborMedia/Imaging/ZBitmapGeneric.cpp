#include "ArborMedia/Imaging/ZBitmapGeneric.h"

#include <new>

#include "ArborFoundation/Core/ZMem.h"

Z_DEFINE_CLASS_NAME(ZBitmapGeneric);

namespace {

// a rounded up to a multiple of b (b > 0, a >= 0), or -1 when that overflows.
int64_t roundUp(int64_t a, int64_t b) {
    int64_t sum;
    if (__builtin_add_overflow(a, b - 1, &sum))
        return -1;
    return sum - sum % b;
}

}  // namespace

ZRef<ZBitmapGeneric> ZBitmapGeneric::bitmapWithFormat(ZBitmapFormat format) {
    return ZRef<ZBitmapGeneric>(new ZBitmapGeneric(format));
}

ZBitmapGeneric::ZBitmapGeneric(ZBitmapFormat format) { m_format = format; }

ZBitmapGeneric::~ZBitmapGeneric() { releaseData(); }

void* ZBitmapGeneric::conformsTo(ZClassName name) { return ZConformsToChain<ZBitmapGeneric, ZBitmap>(this, name); }

void ZBitmapGeneric::releaseData() {
    if (m_ownsData)
        ZMemFree(m_data);
    m_data = nullptr;
}

void ZBitmapGeneric::setSize(ZIntSize size) {
    if (size == m_size)
        return;
    releaseData();
    m_ownsData = true;
    m_size = size;
    m_bytesPerRow = 0;
    m_dataSize = 0;
    if (size.width < 0 || size.height < 0)
        return;
    // Stride: whole groups of 8 pixels. Rows: a multiple of 8, then 8 more.
    const int64_t paddedWidth = roundUp(size.width, 8);
    const int64_t paddedHeight = roundUp(size.height, 8);
    int64_t stride, rows, bytes;
    if (paddedWidth < 0 || paddedHeight < 0 || __builtin_mul_overflow(paddedWidth, bytesPerPixel(), &stride) ||
        __builtin_add_overflow(paddedHeight, 8, &rows) || __builtin_mul_overflow(stride, rows, &bytes) ||
        static_cast<uint64_t>(bytes) > SIZE_MAX)
        return;
    m_bytesPerRow = stride;
    m_dataSize = bytes;
    m_data = static_cast<uint8_t*>(ZMemAlloc(static_cast<size_t>(bytes)));
}

int32_t ZBitmapGeneric::bytesPerPixel() const {
    return m_format == kZBitmapFormatRGB555 || m_format == kZBitmapFormatRGB565 ? 2 : 4;
}

int64_t ZBitmapGeneric::bytesPerRow() const { return m_bytesPerRow; }

uint8_t* ZBitmapGeneric::rowAddress(int64_t row) const {
    // No buffer has no rows; this also keeps pointer arithmetic off null.
    return m_data ? m_data + row * m_bytesPerRow : nullptr;
}

uint8_t* ZBitmapGeneric::data() const { return m_data; }

ZIntSize ZBitmapGeneric::size() const { return m_size; }

int64_t ZBitmapGeneric::dataSize() const { return m_dataSize; }
