#include "Engine/TLP/Clipboard/RFBAppleScrap.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Imaging/ZBitmap.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Imaging/ZImageDecoder.h"
#include "Engine/TLP/Clipboard/TLAppleScrapCoding.h"
#include "Engine/TLP/Clipboard/TLClipboard.h"

Z_DEFINE_CLASS_NAME(RFBAppleScrap);

namespace {
constexpr char kLogTag[] = "RFBAppleScrap";
}  // namespace

RFBAppleScrap::~RFBAppleScrap() = default;

void* RFBAppleScrap::conformsTo(ZClassName name) { return ZConformsToChain<RFBAppleScrap, ZObject>(this, name); }

ZRef<RFBAppleScrap> RFBAppleScrap::scrapWithData(const ZData* data) {
    ZRef<RFBAppleScrap> scrap(new RFBAppleScrap());
    scrap->m_flavours = ZMutableArray::array();
    scrap->m_filePaths = ZMutableArray::array();
    scrap->m_dragImage = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
    if (!scrap->m_flavours || !scrap->m_filePaths || !scrap->m_dragImage)
        return nullptr;
    if (!data || data->length() == 0)
        return scrap;
    TLAppleScrapCoding::Reader reader(data->bytes(), data->length());
    uint32_t count = 0;
    if (reader.readCount(count).failed())
        return nullptr;
    ZLog(kLogTag, scrap.get(), kZLogDebug, "flavorCount %d.", static_cast<int32_t>(count));
    ZRef<ZString> fileURLType = ZString::constant(kTLClipboardTypeFileURL);
    ZRef<ZString> dragImageType = ZString::constant(kTLClipboardTypeDragImagePNG);
    ZRef<ZString> utiKey = ZString::constant(kRFBAppleScrapUTIKey);
    ZRef<ZString> tagsKey = ZString::constant(kTLClipboardTagsKey);
    ZRef<ZString> dataKey = ZString::constant(kTLClipboardDataKey);
    // Each flavour takes at least sixteen bytes: a large count ends at the
    // first short read.
    for (uint32_t i = 0; i < count; ++i) {
        TLAppleScrapCoding::Flavour flavour;
        if (reader.readFlavour(flavour).failed())
            return nullptr;
        ZRef<ZString> uti = flavour.uti ? flavour.uti : ZString::string();
        if (!uti)
            return nullptr;
        ZLog(kLogTag, scrap.get(), kZLogDebug, "flavor[%d] UTI: %s.", static_cast<int32_t>(i), uti->UTF8String());
        if (flavour.data && uti->isEqual(fileURLType.get())) {
            // The raw text of the URL; the path itself stays out of the log.
            ZRef<ZString> path = ZString::stringWithData(flavour.data.get(), kZStringEncodingUTF8);
            if (!path || scrap->m_filePaths->addObject(path.get()).failed())
                return nullptr;
            ZLog(kLogTag, scrap.get(), kZLogDebug, "flavor[%d] adding file path (%llu bytes)", static_cast<int32_t>(i),
                 static_cast<unsigned long long>(flavour.data->length()));
            continue;
        }
        if (flavour.data && uti->isEqual(dragImageType.get())) {
            if (ZImageDecoder::decodeData(flavour.data.get(), scrap->m_dragImage.get()).failed()) {
                ZLog(kLogTag, scrap.get(), kZLogDebug, "dragImage decoding failed.");
                return nullptr;
            }
            ZLog(kLogTag, scrap.get(), kZLogDebug, "found dragImage %lldx%lld.",
                 static_cast<long long>(scrap->m_dragImage->size().width),
                 static_cast<long long>(scrap->m_dragImage->size().height));
            continue;
        }
        ZRef<ZMutableDictionary> entry = ZMutableDictionary::dictionary();
        if (!entry || entry->setObjectForKey(uti.get(), utiKey.get()).failed() ||
            (flavour.tags && entry->setObjectForKey(flavour.tags.get(), tagsKey.get()).failed()) ||
            (flavour.data && entry->setObjectForKey(flavour.data.get(), dataKey.get()).failed()) ||
            scrap->m_flavours->addObject(entry.get()).failed())
            return nullptr;
    }
    return scrap;
}

ZRef<RFBAppleScrap> RFBAppleScrap::scrapWithArray(const ZArray* flavours) {
    ZRef<RFBAppleScrap> scrap(new RFBAppleScrap());
    scrap->m_flavours = flavours ? ZMutableArray::arrayWithArray(flavours) : ZMutableArray::array();
    scrap->m_filePaths = ZMutableArray::array();
    scrap->m_dragImage = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
    if (!scrap->m_flavours || !scrap->m_filePaths || !scrap->m_dragImage)
        return nullptr;
    ZLog(kLogTag, scrap.get(), kZLogDebug, "[RFBAppleScrap] setting contents to prepared array.");
    return scrap;
}

uint64_t RFBAppleScrap::count() const { return m_flavours->count(); }

ZArray* RFBAppleScrap::filePaths() const { return m_filePaths.get(); }

ZRef<ZDictionary> RFBAppleScrap::flavourAtIndex(uint64_t index) const {
    if (index >= m_flavours->count())
        return nullptr;
    return ZRef<ZDictionary>(ZConformsTo<ZDictionary>(m_flavours->objectAtIndexUnretained(index)));
}

ZRef<ZString> RFBAppleScrap::utiAtIndex(uint64_t index) const {
    ZRef<ZDictionary> flavour = flavourAtIndex(index);
    return flavour ? flavour->stringForKey(ZString::constant(kRFBAppleScrapUTIKey).get()) : nullptr;
}

ZRef<ZArray> RFBAppleScrap::tagsAtIndex(uint64_t index) const {
    ZRef<ZDictionary> flavour = flavourAtIndex(index);
    return flavour ? flavour->objectForKeyOfClass<ZArray>(ZString::constant(kTLClipboardTagsKey).get()) : nullptr;
}

ZRef<ZData> RFBAppleScrap::dataAtIndex(uint64_t index) const {
    ZRef<ZDictionary> flavour = flavourAtIndex(index);
    return flavour ? flavour->objectForKeyOfClass<ZData>(ZString::constant(kTLClipboardDataKey).get()) : nullptr;
}

ZRef<ZArray> RFBAppleScrap::tagsOfClassAtIndex(uint64_t index, const ZString* tagClass) const {
    ZRef<ZMutableArray> result = ZMutableArray::array();
    ZRef<ZArray> tags = tagsAtIndex(index);
    if (!result || !tags || !tagClass)
        return result;
    ZRef<ZString> classKey = ZString::constant(kTLClipboardTagClassKey);
    ZRef<ZString> tagKey = ZString::constant(kTLClipboardTagKey);
    for (uint64_t i = 0; i < tags->count(); ++i) {
        ZDictionary* tag = ZConformsTo<ZDictionary>(tags->objectAtIndexUnretained(i));
        ZRef<ZString> itsClass = tag ? tag->stringForKey(classKey.get()) : nullptr;
        ZRef<ZString> value = tag ? tag->stringForKey(tagKey.get()) : nullptr;
        if (itsClass && value && itsClass->isEqual(tagClass) && result->addObject(value.get()).failed())
            return nullptr;
    }
    return result;
}

ZRef<ZArray> RFBAppleScrap::utis() const {
    ZRef<ZMutableArray> result = ZMutableArray::array();
    for (uint64_t i = 0; result && i < m_flavours->count(); ++i) {
        ZRef<ZString> uti = utiAtIndex(i);
        if (uti && result->addObject(uti.get()).failed())
            return nullptr;
    }
    return result;
}

ZRef<ZData> RFBAppleScrap::scrapData() const {
    const uint64_t count = m_flavours->count();
    ZRef<ZMutableData> out = TLAppleScrapCoding::newScrap(count);
    if (!out)
        return nullptr;
    for (uint64_t i = 0; i < count; ++i) {
        ZRef<ZString> uti = utiAtIndex(i);
        ZRef<ZArray> tags = tagsAtIndex(i);
        ZRef<ZData> data = dataAtIndex(i);
        // An empty identifier writes length 0, as a missing one does.
        if (TLAppleScrapCoding::appendFlavour(*out, uti && uti->length() ? uti.get() : nullptr, tags.get(),
                                              data.get())
                .failed())
            return nullptr;
    }
    return out;
}
