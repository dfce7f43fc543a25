// ZMediaType: one format of audio or video data: a major type, a subtype code
// and numbered attributes (geometry, plane layout, codec extra data, audio
// parameters). ZMutableMediaType adds the setters.
//
// Types travel inside channel messages through their binary coding: field 0
// the major type (u8), field 1 the subtype (u32), field 2 a nested record with
// one field per attribute, numbered by its key code.
//
// Threads: no lock. An immutable type is shared freely once built; a mutable
// one belongs to the thread that fills it until it is handed on.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"

class ZData;
class ZDictionary;
class ZMutableDictionary;
class ZString;

enum ZMediaMajorType : int32_t {
    kZMediaMajorTypeNone = 0,
    kZMediaMajorTypeAudio = 1,
    kZMediaMajorTypeVideo = 2,
};

// Subtype codes.
enum ZMediaSubtype : int32_t {
    kZMediaTypeRGB565BE = 100,
    kZMediaTypeRGB565LE = 101,
    kZMediaTypeRGB555BE = 102,
    kZMediaTypeRGB555LE = 103,
    kZMediaTypeARGB = 200,
    kZMediaTypeRGBA = 201,  // bytes B, G, R, A in memory
    kZMediaTypeRGB24 = 202,
    kZMediaTypeRGBX = 203,  // bytes R, G, B, A in memory; unnamed
    kZMediaTypeYV12 = 300,
    kZMediaType2VUY = 301,
    kZMediaTypeNV12 = 304,
    kZMediaTypeH264 = 400,
    kZMediaTypeJPEG = 401,
    kZMediaTypeMPG4 = 402,
    kZMediaTypeXVID = 403,
    kZMediaTypeMSMPEG4V3 = 404,
    kZMediaTypeCinepak = 405,
    kZMediaTypeMPEG2Video = 406,
    kZMediaTypeSVQ3 = 407,
    kZMediaTypeRFBDiff = 409,
    kZMediaTypeAVCC = 410,
    kZMediaTypeFormatZVS = 414,
    kZMediaTypeFormatTLPProgressive = 416,
    kZMediaTypeHEVC = 418,
    kZMediaTypePCM = 1000,
    kZMediaTypePCM_U8 = 1001,
    kZMediaTypeMP2 = 1101,
    kZMediaTypeMP3 = 1102,
    kZMediaTypeMP4A = 1103,
    kZMediaTypeADTS = 1104,
    kZMediaTypeQDM2 = 1105,
    kZMediaTypeOpus = 1106,
};

// Attribute key codes.
enum ZMediaTypeKey : int32_t {
    kZMediaTypeFrameRate = 0,
    kZMediaTypeWidth = 1,
    kZMediaTypeHeight = 2,
    kZMediaTypeAspectWidth = 3,
    kZMediaTypeAspectHeight = 4,
    kZMediaTypeScale = 5,
    kZMediaTypeYOffset = 6,
    kZMediaTypeYPitch = 7,
    kZMediaTypeUOffset = 8,
    kZMediaTypeUPitch = 9,
    kZMediaTypeVOffset = 10,
    kZMediaTypeVPitch = 11,
    kZMediaTypeUVOffset = 12,  // unnamed
    kZMediaTypeUVPitch = 13,
    kZMediaTypePitch = 14,
    kZMediaTypeSize = 15,
    kZMediaTypeExtraDataAnnexB = 16,
    kZMediaTypeExtraDataAVCC = 17,
    kZMediaTypeSampleRate = 18,
    kZMediaTypeChannels = 19,
    kZMediaTypeDepthBits = 20,
    kZMediaTypeBlockAlign = 21,
    kZMediaTypeAvgBytesPerSec = 22,
    kZMediaTypeOSTypeInternalDescriptionData = 23,
    kZMediaTypeDecodedUVRow = 25,  // unnamed
};

// The name of a subtype or key code as a new string, or null for a code
// without a name.
ZRef<ZString> ZMediaTypeSubtypeName(int32_t code);
ZRef<ZString> ZMediaTypeKeyName(int32_t code);

class ZMediaType : public ZObject, public MDataCoding {
    Z_DECLARE_CLASS();

public:
    // Immutable types; each is new and retained.
    static ZRef<ZMediaType> videoTypeWithSubtype(int32_t subtype);
    static ZRef<ZMediaType> audioTypeWithSubtype(int32_t subtype);
    // PCM with keys channels, sample rate and bits set as 32-bit integers.
    static ZRef<ZMediaType> pcmType(int32_t channels, int32_t sampleRate, int32_t bits);
    static ZRef<ZMediaType> initWithMajorType(int32_t major, int32_t subtype);
    // Major and subtype 0: the form a receiver decodes into.
    static ZRef<ZMediaType> init();

    int32_t majorType() const { return m_majorType; }
    int32_t subtype() const { return m_subtype; }
    // The attribute dictionary itself (key ZNumber -> value), never null.
    const ZDictionary* attributes() const;

    bool hasKey(int32_t key) const;
    // The value, retained, or null.
    ZRef<ZObject> objectForKey(int32_t key) const;
    // The value when it is of that kind, else null.
    ZRef<ZString> stringForKey(int32_t key) const;
    ZRef<ZData> dataForKey(int32_t key) const;
    // 0 when the key is absent or its value is not a number.
    int32_t intForKey(int32_t key) const;
    int64_t int64ForKey(int32_t key) const;
    double doubleForKey(int32_t key) const;

    // Same major type and subtype; for PCM also equal sample rate, channels
    // and bits (both types must carry the three keys).
    bool isEqualFormat(const ZMediaType* other) const;
    // Same major type and subtype, and every attribute of other present here
    // with an equal value.
    bool matchesType(const ZMediaType* other) const;
    // Bytes of one sample, or -1 when the type does not tell.
    int32_t sampleSize() const;
    // The Windows format tag or FOURCC of the subtype, or -1.
    int32_t formatTagForSubtype() const;

    // Major type, subtype and attributes all equal.
    bool isEqual(const ZObject* other) const override;
    ZRef<ZString> description() const override;
    // A new ZMutableMediaType with a copy of the attributes.
    ZRef<ZObject> mutableCopy() const override;
    void* conformsTo(ZClassName name) override;

    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Reads major type and subtype, then replaces the attributes with those of
    // the nested record. The first failure is returned; what was read before
    // it stays set.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    ZMediaType(int32_t major, int32_t subtype, const ZDictionary* attributes);
    ~ZMediaType() override;

    int32_t m_majorType = 0;
    int32_t m_subtype = 0;
    ZRef<ZMutableDictionary> m_attributes;  // never null
};

class ZMutableMediaType : public ZMediaType {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZMutableMediaType> typeWithMajorType(int32_t major, int32_t subtype);
    static ZRef<ZMutableMediaType> audioType(int32_t subtype);
    static ZRef<ZMutableMediaType> videoType(int32_t subtype);
    // The attributes are a copy of the ones given (empty for null).
    static ZRef<ZMutableMediaType> initWithMajorType(int32_t major, int32_t subtype, const ZDictionary* attributes);

    void setSubtype(int32_t subtype) { m_subtype = subtype; }
    void setMajorType(int32_t major) { m_majorType = major; }
    ZResult setIntForKey(int32_t key, int32_t value);
    ZResult setInt64ForKey(int32_t key, int64_t value);
    ZResult setDoubleForKey(int32_t key, double value);
    // Stores the object (retained), replacing an earlier value; a null object
    // is refused with kZErrInvalidArguments.
    ZResult setObjectForKey(int32_t key, MObject* object);
    // Maps a Windows format tag or FOURCC onto the subtype: kZOK, or kZErrFail
    // with the subtype unchanged for a tag without a mapping.
    ZResult setSubtypeFromFormatTag(uint32_t tag);

    void* conformsTo(ZClassName name) override;

protected:
    using ZMediaType::ZMediaType;
    ~ZMutableMediaType() override;
};

// FOURCC of four characters, first character in the low byte.
constexpr uint32_t ZMakeFourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
