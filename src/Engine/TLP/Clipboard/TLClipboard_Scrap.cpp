// TLClipboard's Apple scrap reader and writer.
#include <cstring>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborMedia/Imaging/ZBitmap.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Imaging/ZImageDecoder.h"
#include "Engine/TLP/Clipboard/TLAppleScrapCoding.h"
#include "Engine/TLP/Clipboard/TLClipboard.h"

namespace {

constexpr char kLogTag[] = "TLClipboard";

// The tags a well-known type is written with when it has none stored; a
// null entry is a tag class the type has no value for.
struct DefaultTags {
    const char* type;
    const char* ostype;
    const char* pasteboardType;
    const char* extension;
    const char* mimeType;
};
constexpr DefaultTags kDefaultTags[] = {
    {kTLClipboardTypeUTF8Text, "utf8", "NSStringPboardType", nullptr, nullptr},
    {kTLClipboardTypeUTF16Text, "utxt", nullptr, nullptr, nullptr},
    {kTLClipboardTypeJPEG, "JPEG", nullptr, "jpeg", "image/jpeg"},
    {kTLClipboardTypePNG, "PNGf", "Apple PNG pasteboard type", "png", "image/png"},
    {kTLClipboardTypeGIF, "GIFf", nullptr, "gif", "image/gif"},
    {kTLClipboardTypeTIFF, "TIFF", "NeXT TIFF v4.0 pasteboard type", "tif", "image/tiff"},
    {kTLClipboardTypeBMP, "BMP ", nullptr, "bmp", "image/bmp"},
    {kTLClipboardTypeRTF, "RTF ", "NeXT Rich Text Format v1.0 pasteboard type", "rtf", "text/rtf"},
};

// The default tags of the type, in class order; null for a type without.
ZRef<ZArray> defaultTagsForType(const ZString* type) {
    for (const DefaultTags& row : kDefaultTags) {
        if (!type->isEqual(ZString::constant(row.type).get()))
            continue;
        ZRef<ZMutableArray> tags = ZMutableArray::array();
        if (!tags)
            return nullptr;
        const std::pair<const char*, const char*> pairs[] = {{"com.apple.ostype", row.ostype},
                                                             {"com.apple.nspboard-type", row.pasteboardType},
                                                             {"public.filename-extension", row.extension},
                                                             {"public.mime-type", row.mimeType}};
        for (const auto& [tagClass, tag] : pairs) {
            if (!tag)
                continue;
            ZRef<ZMutableDictionary> entry = ZMutableDictionary::dictionary();
            if (!entry || entry->setObjectForKey(ZString::constant(tagClass).get(),
                                                 ZString::constant(kTLClipboardTagClassKey).get()).failed() ||
                entry->setObjectForKey(ZString::constant(tag).get(), ZString::constant(kTLClipboardTagKey).get())
                    .failed() ||
                tags->addObject(entry.get()).failed())
                return nullptr;
        }
        return tags;
    }
    return nullptr;
}

}  // namespace

ZResult TLClipboard::readAppleScrap(const ZData* scrap) {
    clear();
    if (!scrap)
        return kZOK;
    TLAppleScrapCoding::Reader reader(scrap->bytes(), scrap->length());
    ZRef<ZString> fileURLType = ZString::constant(kTLClipboardTypeFileURL);
    ZRef<ZString> dragImageType = ZString::constant(kTLClipboardTypeDragImagePNG);
    int64_t index = 0;
    // Scraps may follow each other; a short read ends the reading.
    while (!reader.atEnd()) {
        uint32_t count = 0;
        if (reader.readCount(count).failed())
            break;
        ZLog(kLogTag, this, kZLogDebug, "filling with Apple ScrapData, flavorCount %d.", static_cast<int32_t>(count));
        for (uint32_t i = 0; i < count; ++i, ++index) {
            TLAppleScrapCoding::Flavour flavour;
            if (reader.readFlavour(flavour).failed())
                return kZOK;
            if (!flavour.uti) {
                flavour.uti = randomDynamicType();
                if (!flavour.uti)
                    return kZOK;
                ZLog(kLogTag, this, kZLogDebug, "flavor[%lld] dynamic UTI: %s.", static_cast<long long>(index),
                     flavour.uti->UTF8String());
            } else {
                ZLog(kLogTag, this, kZLogDebug, "flavor[%lld] UTI: %s.", static_cast<long long>(index),
                     flavour.uti->UTF8String());
            }
            if (flavour.data && flavour.uti->isEqual(fileURLType.get())) {
                // The URL's path, escapes removed; the path itself stays out of the log.
                ZRef<ZString> text = ZString::stringWithData(flavour.data.get(), kZStringEncodingUTF8);
                ZRef<ZURL> url = text ? ZURL::URLWithString(text.get()) : nullptr;
                ZRef<ZString> path = url ? url->path() : nullptr;
                if (path && path->length() > 0 && m_filePaths->addObject(path.get()).ok())
                    ZLog(kLogTag, this, kZLogDebug, "flavor[%lld] adding file path (%llu bytes)", static_cast<long long>(index),
                         static_cast<unsigned long long>(flavour.data->length()));
            } else if (flavour.data && flavour.uti->isEqual(dragImageType.get())) {
                ZRef<ZBitmapGeneric> image = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
                if (image && ZImageDecoder::decodeData(flavour.data.get(), image.get()).ok()) {
                    ZLog(kLogTag, this, kZLogDebug, "found dragImage %lldx%lld.", static_cast<long long>(image->size().width),
                         static_cast<long long>(image->size().height));
                    m_dragImage = std::move(image);
                    m_dragImageData = flavour.data;
                } else {
                    ZLog(kLogTag, this, kZLogDebug, "dragImage decoding failed.");
                    m_dragImage = nullptr;
                    m_dragImageData = nullptr;
                }
            } else {
                Z_RETURN_IF_FAILED(setDataForType(flavour.uti.get(), flavour.data.get()));
                if (flavour.tags)
                    Z_RETURN_IF_FAILED(setTagsForType(flavour.uti.get(), flavour.tags.get()));
            }
        }
    }
    return kZOK;
}

ZRef<ZData> TLClipboard::appleScrapData() const {
    const uint64_t count = m_types->count();
    ZRef<ZMutableData> out = TLAppleScrapCoding::newScrap(count);
    if (!out)
        return nullptr;
    ZRef<ZString> dynamicPrefix = ZString::constant(kTLClipboardDynamicTypePrefix);
    for (uint64_t i = 0; i < count; ++i) {
        ZString* type = ZConformsTo<ZString>(m_types->objectAtIndexUnretained(i));
        if (!type)
            return nullptr;
        ZLog(kLogTag, this, kZLogInfo, "[%lld] type %s.", static_cast<long long>(i), type->UTF8String());
        // A made-up type travels without identifier.
        const ZString* uti = type->hasPrefix(dynamicPrefix.get()) ? nullptr : type;
        ZRef<ZArray> tags = tagsForType(type);
        if (!tags)
            tags = defaultTagsForType(type);
        ZRef<ZData> data = dataForType(type);
        if (TLAppleScrapCoding::appendFlavour(*out, uti, tags.get(), data.get()).failed())
            return nullptr;
    }
    return out;
}
