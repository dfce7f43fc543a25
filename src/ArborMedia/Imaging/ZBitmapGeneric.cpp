#include "ArborMedia/Imaging/ZBitmapGeneric.h"

#include <algorithm>
#include <cstring>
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

// stride * (rows rounded up to 8, plus 8): the buffer a bitmap with slack
// rows needs, or -1 when a count is negative or the product overflows.
int64_t bytesWithSlackRows(int64_t stride, int64_t height) {
    const int64_t paddedHeight = height < 0 ? -1 : roundUp(height, 8);
    int64_t rows, bytes;
    if (stride < 0 || paddedHeight < 0 || __builtin_add_overflow(paddedHeight, 8, &rows) ||
        __builtin_mul_overflow(stride, rows, &bytes))
        return -1;
    return bytes;
}

}  // namespace

ZRef<ZBitmapGeneric> ZBitmapGeneric::bitmapWithFormat(ZBitmapFormat format) {
    return ZRef<ZBitmapGeneric>(new (std::nothrow) ZBitmapGeneric(format));
}

ZRef<ZBitmapGeneric> ZBitmapGeneric::bitmapWithBytes(ZBitmapFormat format, ZIntSize size, int64_t bytesPerRow,
                                                     bool isFlipped, const uint8_t* bytes, bool copy) {
    ZRef<ZBitmapGeneric> bitmap(new (std::nothrow) ZBitmapGeneric(format));
    if (bitmap)
        bitmap->initWithBytes(size, bytesPerRow, isFlipped, bytes, copy);
    return bitmap;
}

ZBitmapGeneric::ZBitmapGeneric(ZBitmapFormat format) { m_format = format; }

ZBitmapGeneric::~ZBitmapGeneric() { releaseData(); }

void* ZBitmapGeneric::conformsTo(ZClassName name) { return ZConformsToChain<ZBitmapGeneric, ZBitmap>(this, name); }

ZRef<ZObject> ZBitmapGeneric::copy() const {
    return bitmapWithBytes(m_format, m_size, m_bytesPerRow, m_isFlipped, m_data, /*copy=*/true);
}

void ZBitmapGeneric::initWithBytes(ZIntSize size, int64_t bytesPerRow, bool isFlipped, const uint8_t* bytes,
                                   bool copy) {
    m_isFlipped = isFlipped;
    m_size = size;
    m_bytesPerRow = bytesPerRow;
    int64_t used = 0;
    const bool fits = size.height >= 0 && bytesPerRow >= 0 && !__builtin_mul_overflow(bytesPerRow, size.height, &used);
    if (!copy) {
        m_ownsData = false;
        m_data = const_cast<uint8_t*>(bytes);
        m_dataSize = fits ? used : 0;
        return;
    }
    allocate(fits ? bytesWithSlackRows(bytesPerRow, size.height) : -1);
    if (m_data && bytes)
        memcpy(m_data, bytes, static_cast<size_t>(used));
}

void ZBitmapGeneric::releaseData() {
    if (m_ownsData)
        ZMemFree(m_data);
    m_data = nullptr;
}

void ZBitmapGeneric::allocate(int64_t bytes) {
    releaseData();
    m_ownsData = true;
    m_dataSize = bytes < 0 ? 0 : bytes;
    if (bytes < 0 || static_cast<uint64_t>(bytes) > SIZE_MAX)
        return;
    m_data = static_cast<uint8_t*>(ZMemAlloc(static_cast<size_t>(bytes)));
}

void ZBitmapGeneric::setSize(ZIntSize size) {
    if (size == m_size)
        return;
    m_size = size;
    // Stride: whole groups of 8 pixels. Rows: a multiple of 8, then 8 more.
    const int64_t paddedWidth = size.width < 0 ? -1 : roundUp(size.width, 8);
    int64_t stride;
    if (paddedWidth < 0 || __builtin_mul_overflow(paddedWidth, bytesPerPixel(), &stride) ||
        bytesWithSlackRows(stride, size.height) < 0) {
        m_bytesPerRow = 0;
        allocate(-1);
        return;
    }
    m_bytesPerRow = stride;
    allocate(bytesWithSlackRows(stride, size.height));
}

void ZBitmapGeneric::setSizeWithBytesPerRow(ZIntSize size, int64_t bytesPerRow) {
    if (size == m_size && bytesPerRow == m_bytesPerRow)
        return;
    m_size = size;
    int64_t packed, bytes;
    if (size.width < 0 || size.height < 0 || __builtin_mul_overflow(size.width, bytesPerPixel(), &packed) ||
        __builtin_mul_overflow(std::max(bytesPerRow, packed), size.height, &bytes)) {
        m_bytesPerRow = 0;
        allocate(-1);
        return;
    }
    m_bytesPerRow = std::max(bytesPerRow, packed);
    allocate(bytes);
}

int32_t ZBitmapGeneric::bytesPerPixel() const { return ZBitmapFormatIs16Bit(m_format) ? 2 : 4; }

int64_t ZBitmapGeneric::bytesPerRow() const { return m_bytesPerRow; }

uint8_t* ZBitmapGeneric::rowAddress(int64_t row) const {
    // No buffer has no rows; this also keeps pointer arithmetic off null.
    return m_data ? m_data + row * m_bytesPerRow : nullptr;
}

uint8_t* ZBitmapGeneric::data() const { return m_data; }

ZIntSize ZBitmapGeneric::size() const { return m_size; }

int64_t ZBitmapGeneric::dataSize() const { return m_dataSize; }
