// TLClipboard: a snapshot of clipboard contents: typed representations, each
// named by a uniform type identifier ("public.png") and held in an entry
// dictionary whose "data" is the representation's bytes. A type whose entry
// has no "data" is promised: it can be delivered later on request.
//
// Types and entries are kept in step, in insertion order; lookups by type use
// the first equal type. The snapshot also converts between the forms the
// viewer's platform and this one use: text in three encodings, the "HTML
// Format" envelope, packed DIBs and PNG, and the Apple scrap.
//
// Everything read here may come from a peer or another program: the DIB and
// envelope readers check every offset against the data before use.
//
// Threads: no lock. A snapshot is filled by one thread, then handed on.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZArray;
class ZBitmap;
class ZData;
class ZDictionary;
class ZMutableArray;
class ZMutableDictionary;
class ZString;

// The keys of an entry: its bytes and its tags.
inline constexpr char kTLClipboardDataKey[] = "data";
inline constexpr char kTLClipboardTagsKey[] = "tags";
// The keys of a tag dictionary.
inline constexpr char kTLClipboardTagClassKey[] = "tagClass";
inline constexpr char kTLClipboardTagKey[] = "tag";

// Type identifiers.
inline constexpr char kTLClipboardTypeUTF8Text[] = "public.utf8-plain-text";
inline constexpr char kTLClipboardTypeUTF16Text[] = "public.utf16-plain-text";
inline constexpr char kTLClipboardTypeUTF16ExternalText[] = "public.utf16-external-plain-text";
inline constexpr char kTLClipboardTypeRTF[] = "public.rtf";
inline constexpr char kTLClipboardTypeHTML[] = "public.html";
inline constexpr char kTLClipboardTypePNG[] = "public.png";
inline constexpr char kTLClipboardTypeJPEG[] = "public.jpeg";
inline constexpr char kTLClipboardTypeGIF[] = "com.compuserve.gif";
inline constexpr char kTLClipboardTypeTIFF[] = "public.tiff";
inline constexpr char kTLClipboardTypeBMP[] = "com.microsoft.bmp";
inline constexpr char kTLClipboardTypeDIB[] = "com.microsoft.dib";
inline constexpr char kTLClipboardTypeURL[] = "public.url";
inline constexpr char kTLClipboardTypeFileURL[] = "public.file-url";
inline constexpr char kTLClipboardTypeDragImagePNG[] = "com.apple.remotedesktop.dragimage-png";
inline constexpr char kTLClipboardDynamicTypePrefix[] = "dyn.";

class TLClipboard : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The largest side and pixel count of a DIB read or made here; a header
    // asking for more is refused before any pixel memory is reserved.
    static constexpr int64_t kMaxImageSide = 32768;
    static constexpr int64_t kMaxImagePixels = int64_t{1} << 26;

    // An empty snapshot; null only when memory is short.
    static ZRef<TLClipboard> init();

    void* conformsTo(ZClassName name) override;
    // "TLClipboard\ntypes: ..." and, when any type has data, "\ncontents: "
    // with each type's byte count. Clipboard bytes never appear in it, so it
    // may be logged.
    ZRef<ZString> description() const override;

    // Empties the snapshot: types, file paths and the drag image.
    void clear();
    // The type identifiers, in order (strings).
    ZArray* types() const;
    bool isEmpty() const;
    // True when no type has data (the snapshot is a promise).
    bool hasNoData() const;
    // The sum of the lengths of all data.
    uint64_t totalDataSize() const;
    // The type with the longest data, the first on ties; null when no type
    // has non-empty data.
    ZRef<ZString> largestType() const;

    // Stores a new entry for the type, holding "data" when data is given:
    // appended when the type is new, else in place of the type's entry (which
    // loses its tags).
    ZResult setDataForType(ZString* type, ZData* data);
    // The entry of the first equal type, or null.
    ZRef<ZDictionary> entryForType(const ZString* type) const;
    // That entry's "data" when it is a data object, or null.
    ZRef<ZData> dataForType(const ZString* type) const;
    // That entry's "tags" when it is an array, or null.
    ZRef<ZArray> tagsForType(const ZString* type) const;
    // Sets the entry's "tags" (an array of tag dictionaries); kZErrNotFound
    // when the type is absent.
    ZResult setTagsForType(const ZString* type, ZArray* tags);
    // Clears, then appends each type with an empty entry; a type listed
    // twice is appended twice. Elements that are not strings are refused
    // with kZErrInvalidArguments, leaving the types before them.
    ZResult setTypes(const ZArray* types);
    // Clears, then stores every entry of the dictionary (type -> entry
    // dictionary) in the dictionary's enumeration order, as setDataForType
    // would; keys that are not strings or values that are not dictionaries
    // are refused with kZErrInvalidArguments, leaving what was stored before
    // them. The order the entries arrived in is not kept.
    ZResult setContents(const ZDictionary* contents);
    // Removes the first equal type and its entry; nothing when absent.
    void removeType(const ZString* type);
    // Replaces the type's "data" with empty data; nothing when absent.
    ZResult clearDataForType(const ZString* type);
    // "dyn.tl-" and three secure random 32-bit values in lower-case hex (at
    // least four digits each), drawn again until no type of the snapshot has
    // that name.
    ZRef<ZString> randomDynamicType() const;

    // Typed setters. A null argument stores the type or types without data.
    // The three text types, UTF-8, UTF-16 big-endian and little-endian, in
    // that order and without byte-order marks.
    ZResult setString(const ZString* string);
    // "public.rtf" as the string's UTF-8.
    ZResult setRTFString(const ZString* string);
    ZResult setRTFData(ZData* data);
    ZResult setPNG(ZData* data);
    ZResult setJPEG(ZData* data);
    ZResult setGIF(ZData* data);
    ZResult setTIFF(ZData* data);
    ZResult setBMP(ZData* data);
    ZResult setHTML(ZData* data);
    // The packed DIB under "com.microsoft.dib" unless skipRawDIB, and with
    // convertToPNG also "public.png" made from it (without data when the
    // DIB cannot be converted). kZErrFail when the flags leave nothing to do.
    ZResult setDIB(ZData* dib, bool convertToPNG, bool skipRawDIB);
    // "public.html" from an "HTML Format" envelope: EF BB BF and the
    // document between StartHTML and EndHTML with CR LF made LF. kZErrFail,
    // storing nothing, when a marker is missing, an offset lies outside the
    // data, the end lies before the start or the document is not UTF-8.
    ZResult setHTMLFromWindowsHTML(const ZData* envelope);
    // Replaces the file paths and stores "public.file-url" with each path's
    // UTF-8 in turn (the last one remains).
    ZResult setFileURLs(const ZArray* paths);

    // Typed getters. Text from the UTF-8 type, else the external UTF-16 type
    // (little-endian when it opens with FF FE, which is dropped), else the
    // UTF-16 type; null when none holds readable data.
    ZRef<ZString> string() const;
    ZRef<ZString> rtfString() const;
    ZRef<ZString> url() const;
    ZRef<ZData> png() const;
    ZRef<ZData> jpeg() const;
    ZRef<ZData> gif() const;
    ZRef<ZData> tiff() const;
    ZRef<ZData> bmp() const;
    ZRef<ZData> html() const;
    // The packed DIB: "com.microsoft.dib" when it holds data; else the first
    // of PNG, TIFF and JPEG that decodes, as a 32-bit bottom-up DIB with
    // straight (not premultiplied) alpha, which is then also stored under
    // "com.microsoft.dib". Null when there is none.
    ZRef<ZData> dib();

    // Types present, with or without data.
    bool hasString() const;
    bool hasRTF() const;
    bool hasHTML() const;
    bool hasPNG() const;
    bool hasJPEG() const;
    bool hasGIF() const;
    bool hasTIFF() const;
    bool hasDIB() const;
    bool hasURL() const;
    static bool isStringType(const ZString* type);
    static bool isRTFType(const ZString* type);
    static bool isHTMLType(const ZString* type);
    static bool isPNGType(const ZString* type);
    static bool isJPEGType(const ZString* type);
    static bool isBMPType(const ZString* type);
    static bool isDIBType(const ZString* type);

    // The file paths of file-URL flavours and of setFileURLs (strings).
    ZArray* filePaths() const;
    // The drag image of the last scrap read, decoded and as its bytes.
    ZBitmap* dragImage() const { return m_dragImage.get(); }
    ZData* dragImageData() const { return m_dragImageData.get(); }

    // A packed DIB (40-byte header, pixels from byte 40; bit fields from
    // byte 52) as PNG: uncompressed 24 or 32 bits, or 32-bit bit fields with
    // three non-zero masks, rows bottom-up. The A byte of uncompressed 32-bit
    // pixels is kept as straight alpha (an RGBA PNG when some pixel is not
    // opaque), except that a DIB whose every A byte is 0 is opaque: writers
    // that know no alpha leave the byte 0. kZErrFail for any other header,
    // a side of 0 or below, a size above the caps, pixels the data does not
    // hold, or an encoder failure; out is written only on success.
    static ZResult dibAsPNG(const ZData* dib, ZRef<ZData>& out);
    // The bytes of a packed DIB that its header accounts for: the 40-byte
    // header, the masks of bit fields, the colour table of 8 bits or fewer
    // and the padded rows (bottom-up or top-down). kZErrFail for a header
    // cut short, a side of 0, a size above the caps, a bit count other than
    // 1, 4, 8, 16, 24 or 32, or data shorter than that length.
    static ZResult packedDIBLength(const ZData* dib, uint64_t& out);
    // The DIB as a BMP file: "BM", the file size, 0 and the offset of the
    // pixels (54, plus the masks of bit fields and the colour table of 8
    // bits or fewer), then the DIB's bytes. kZErrFail as packedDIBLength.
    static ZResult dibAsBMP(const ZData* dib, ZRef<ZData>& out);

    // Apple scrap: replaces the snapshot with the flavours of one or more
    // scraps back to back. A flavour without identifier gets a random
    // dynamic type, a file URL's path goes to filePaths, a drag image to
    // dragImage; reading ends at the first length that runs past the data.
    // kZOK; a failure only when memory is short.
    ZResult readAppleScrap(const ZData* scrap);
    // The snapshot as one scrap: dynamic types without identifier, stored
    // tags or else the default tags of the well-known types.
    ZRef<ZData> appleScrapData() const;

protected:
    TLClipboard() = default;
    ~TLClipboard() override;

private:
    // The index of the first type equal to the type, or -1.
    int64_t indexOfType(const ZString* type) const;
    bool hasType(const char* type) const;
    ZRef<ZData> dataForTypeName(const char* type) const;
    ZResult setDataForTypeName(const char* type, ZData* data);
    // Appends the type and entry together, keeping the arrays in step.
    ZResult appendEntry(ZString* type, ZMutableDictionary* entry);

    ZRef<ZMutableArray> m_types;      // ZString, in step with m_entries
    ZRef<ZMutableArray> m_entries;    // ZMutableDictionary, one per type
    ZRef<ZMutableArray> m_filePaths;  // ZString
    ZRef<ZBitmap> m_dragImage;        // null without a drag image
    ZRef<ZData> m_dragImageData;      // its encoded bytes
};
