#include "ArborMedia/Imaging/ZBitmap.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Imaging/MBitmapDrawing.h"
#include "ArborMedia/Imaging/MBitmapPlatform.h"
#include "ArborMedia/Imaging/MBitmapReadOnly.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"

Z_DEFINE_CLASS_NAME(ZBitmap);
Z_DEFINE_CLASS_NAME(MBitmapDrawing);
Z_DEFINE_CLASS_NAME(MBitmapReadOnly);
// The platform bitmap registers under this name.
const char MBitmapPlatform::kClassName[] = "ZBitmapPlatform";

const char* ZBitmapFormatName(ZBitmapFormat format) {
    switch (format) {
    case kZBitmapFormatRGBA32:
        return "RGBA32";
    case kZBitmapFormatRGB555:
        return "RGB555";
    case kZBitmapFormatBGRA32:
        return "BGRA32";
    case kZBitmapFormatRGB565:
        return "RGB565";
    default:
        return nullptr;
    }
}

ZRef<ZBitmap> ZBitmap::platformBitmap(ZBitmapFormat format, const void* options) {
    ZRef<ZObject> object = ZClassFactory::shared()->createInstance(true, MBitmapPlatform::kClassName);
    MBitmapPlatform* platform = ZConformsTo<MBitmapPlatform>(object);
    ZRef<ZBitmap> bitmap(ZConformsTo<ZBitmap>(object));
    if (!platform || !bitmap)
        return ZBitmapGeneric::bitmapWithFormat(format);
    platform->initWithOptions(options);
    bitmap->setFormat(format);
    return bitmap;
}

void* ZBitmap::conformsTo(ZClassName name) { return ZConformsToChain<ZBitmap, ZObject>(this, name); }

ZRef<ZString> ZBitmap::description() const {
    const char* name = ZBitmapFormatName(format());
    const ZIntSize extent = size();
    return ZString::stringWithFormat("<ZBitmap %s %lldx%lld %lld>", name ? name : "",
                                     static_cast<long long>(extent.width), static_cast<long long>(extent.height),
                                     static_cast<long long>(bytesPerRow()));
}

void ZBitmap::setFormat(ZBitmapFormat format) { m_format = format; }

void ZBitmap::lockPixels() {}

void ZBitmap::unlockPixels() {}

void ZBitmap::setSizeWithBytesPerRow(ZIntSize size, int64_t bytesPerRow) {
    (void)bytesPerRow;  // a bitmap that cannot choose its stride keeps its own
    setSize(size);
}

ZBitmapFormat ZBitmap::format() const { return m_format; }
