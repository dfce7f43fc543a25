#include "ArborMedia/Imaging/ZBitmap.h"

Z_DEFINE_CLASS_NAME(ZBitmap);

void* ZBitmap::conformsTo(ZClassName name) { return ZConformsToChain<ZBitmap, ZObject>(this, name); }

void ZBitmap::setFormat(ZBitmapFormat format) { m_format = format; }

void ZBitmap::lockPixels() {}

void ZBitmap::unlockPixels() {}

void ZBitmap::setSizeWithBytesPerRow(ZIntSize size, int64_t bytesPerRow) { setSize(size); }

ZBitmapFormat ZBitmap::format() const { return m_format; }
