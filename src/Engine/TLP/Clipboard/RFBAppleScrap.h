// RFBAppleScrap: an Apple scrap (the serialised multi-flavour clipboard of
// RFB connections) held as a list of flavour dictionaries: "UTI" (string),
// "tags" (tag dictionaries, when the flavour had tags) and "data" (when it
// had data). File-URL flavours go to filePaths as their raw text and a drag
// image flavour to dragImage; neither is kept among the flavours.
//
// Threads: no lock; one thread at a time.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZArray;
class ZBitmap;
class ZData;
class ZDictionary;
class ZMutableArray;
class ZString;

inline constexpr char kRFBAppleScrapUTIKey[] = "UTI";

class RFBAppleScrap : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A scrap parsed from bytes; null when a length runs past the end, a
    // string is not UTF-8 or a drag image cannot be decoded. No data or a
    // count of 0 gives an empty scrap.
    static ZRef<RFBAppleScrap> scrapWithData(const ZData* data);
    // A scrap holding a mutable copy of the flavour array.
    static ZRef<RFBAppleScrap> scrapWithArray(const ZArray* flavours);

    void* conformsTo(ZClassName name) override;

    uint64_t count() const;
    // Null past the end or when the flavour lacks the value.
    ZRef<ZString> utiAtIndex(uint64_t index) const;
    ZRef<ZArray> tagsAtIndex(uint64_t index) const;
    ZRef<ZData> dataAtIndex(uint64_t index) const;
    // The "tag" strings of the flavour's tags of that class, in order.
    ZRef<ZArray> tagsOfClassAtIndex(uint64_t index, const ZString* tagClass) const;
    // Every identifier in order.
    ZRef<ZArray> utis() const;
    ZArray* filePaths() const;
    ZBitmap* dragImage() const { return m_dragImage.get(); }

    // The scrap's bytes; null only when memory is short or a part is too long.
    ZRef<ZData> scrapData() const;

protected:
    RFBAppleScrap() = default;
    ~RFBAppleScrap() override;

private:
    ZRef<ZDictionary> flavourAtIndex(uint64_t index) const;

    ZRef<ZMutableArray> m_flavours;   // flavour dictionaries
    ZRef<ZMutableArray> m_filePaths;  // ZString
    ZRef<ZBitmap> m_dragImage;        // RGBA, empty until a drag image is read
};
