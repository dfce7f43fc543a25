#include "ArborMedia/Imaging/ZThumbnailer.h"

#include <algorithm>
#include <new>

#include "ArborFoundation/Data/ZData.h"
#include "ArborMedia/Geometry/ZFitSize.h"
#include "ArborMedia/Imaging/ZBitmapCanvas.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Imaging/ZImageEncoder.h"

Z_DEFINE_CLASS_NAME(ZThumbnailer);

namespace {

// True when the region has area and lies wholly inside a bitmap of the size.
bool regionInside(ZIntRect region, ZIntSize size) {
    return region.width > 0 && region.height > 0 && region.x >= 0 && region.y >= 0 &&
           region.width <= size.width && region.height <= size.height && region.x <= size.width - region.width &&
           region.y <= size.height - region.height;
}

}  // namespace

ZRef<ZThumbnailer> ZThumbnailer::thumbnailerWithSize(ZIntSize size, ZImageEncoder* encoder) {
    return ZRef<ZThumbnailer>(new (std::nothrow) ZThumbnailer(size, encoder));
}

ZThumbnailer::ZThumbnailer(ZIntSize size, ZImageEncoder* encoder) : m_encoder(encoder), m_targetSize(size) {}

ZThumbnailer::~ZThumbnailer() = default;

void* ZThumbnailer::conformsTo(ZClassName name) { return ZConformsToChain<ZThumbnailer, ZObject>(this, name); }

ZBitmap* ZThumbnailer::thumbnailBitmap() const { return m_thumbnail.get(); }

ZRef<ZMutableData> ZThumbnailer::thumbnail(ZBitmap* bitmap, int32_t mode, uint32_t colour) {
    if (!bitmap)
        return {};
    const ZIntSize size = bitmap->size();
    return thumbnailForBitmap(bitmap, ZMakeIntRect(0, 0, size.width, size.height), mode, colour);
}

ZRef<ZMutableData> ZThumbnailer::thumbnailForBitmap(ZBitmap* bitmap, ZIntRect region, int32_t mode,
                                                    uint32_t colour) {
    // Nothing to encode with, nothing to read, or a region that would read
    // outside the source: no thumbnail.
    if (!m_encoder || !bitmap || m_targetSize.width <= 0 || m_targetSize.height <= 0)
        return {};
    if (!m_thumbnail || m_thumbnail->format() != bitmap->format()) {
        m_thumbnail = ZBitmapGeneric::bitmapWithFormat(bitmap->format());
        if (!m_thumbnail)
            return {};
    }
    ZRef<ZMutableData> output = ZMutableData::data();
    if (!output)
        return {};
    bitmap->lockPixels();
    m_thumbnail->lockPixels();
    ZResult result = kZErrInvalidArguments;
    // The source is checked under its pixel lock, where a platform bitmap's
    // pixels are mapped.
    if (bitmap->data() && regionInside(region, bitmap->size())) {
        place(*bitmap, region, mode, colour);
        result = ZCheckResult(m_encoder->encode(m_thumbnail.get(), output.get()));
    }
    m_thumbnail->unlockPixels();
    bitmap->unlockPixels();
    if (result.failed())
        return {};
    return output;
}

void ZThumbnailer::place(ZBitmap& source, ZIntRect region, int32_t mode, uint32_t colour) {
    const int64_t W = m_targetSize.width;
    const int64_t H = m_targetSize.height;
    const ZIntSize regionSize{region.width, region.height};
    if (mode == kZThumbnailFit)
        m_thumbnail->setSize(ZFitSize(regionSize, m_targetSize));
    else
        m_thumbnail->setSize(m_targetSize);
    ZRef<ZBitmapCanvas> canvas = ZBitmapCanvas::canvasWithBitmap(m_thumbnail.get());
    if (!canvas || !m_thumbnail->data())
        return;
    switch (mode) {
    case kZThumbnailStretch:
        canvas->drawBitmap(&source, region, ZMakeIntRect(0, 0, W, H));
        return;
    case kZThumbnailFit: {
        const ZIntSize fitted = m_thumbnail->size();
        canvas->drawBitmap(&source, region, ZMakeIntRect(0, 0, fitted.width, fitted.height));
        return;
    }
    case kZThumbnailCrop: {
        // The widest centred part of the region with the target's aspect
        // ratio, trimmed to the region against rounding.
        const float ratio = static_cast<float>(W) / static_cast<float>(H);
        ZIntRect crop = region;
        if (static_cast<float>(region.width) / static_cast<float>(region.height) <= ratio) {
            crop.height = std::min(region.height, static_cast<int64_t>(static_cast<float>(region.width) / ratio));
            crop.y += (region.height - crop.height) / 2;
        } else {
            crop.width = std::min(region.width, static_cast<int64_t>(static_cast<float>(region.height) * ratio));
            crop.x += (region.width - crop.width) / 2;
        }
        canvas->drawBitmap(&source, crop, ZMakeIntRect(0, 0, W, H));
        return;
    }
    default: {
        const ZIntSize fitted = ZFitSize(regionSize, m_targetSize);
        const int64_t x = (W - fitted.width) / 2;
        const int64_t y = (H - fitted.height) / 2;
        // 128-bit products: the sides may be as large as a bitmap's.
        if (static_cast<__int128>(H) * region.width <= static_cast<__int128>(W) * region.height) {
            canvas->fillRectWithColor(colour, ZMakeIntRect(0, 0, x, H));
            canvas->fillRectWithColor(colour, ZMakeIntRect(x + fitted.width, 0, W - x - fitted.width, H));
        } else {
            canvas->fillRectWithColor(colour, ZMakeIntRect(0, 0, W, y));
            canvas->fillRectWithColor(colour, ZMakeIntRect(0, y + fitted.height, W, H - y - fitted.height));
        }
        canvas->drawBitmap(&source, region, ZMakeIntRect(x, y, fitted.width, fitted.height));
        return;
    }
    }
}
