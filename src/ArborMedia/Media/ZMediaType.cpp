#include "ArborMedia/Media/ZMediaType.h"

#include "ArborMedia/Media/ZMediaCodingValue.h"

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"

Z_DEFINE_CLASS_NAME(ZMediaType);
Z_DEFINE_CLASS_NAME(ZMutableMediaType);

// Receivers create an empty type by name and decode into it.
Z_REGISTER_CLASS(ZMediaType, []() -> ZRef<ZObject> { return ZMediaType::init(); });

namespace {

struct CodeName {
    int32_t code;
    const char* name;
};

constexpr CodeName kSubtypeNames[] = {
    {100, "kZMediaTypeRGB565BE"},  {101, "kZMediaTypeRGB565LE"},
    {102, "kZMediaTypeRGB555BE"},  {103, "kZMediaTypeRGB555LE"},
    {200, "kZMediaTypeARGB"},      {201, "kZMediaTypeRGBA"},
    {202, "kZMediaTypeRGB24"},     {300, "kZMediaTypeYV12"},
    {301, "kZMediaType2VUY"},      {304, "kZMediaTypeNV12"},
    {400, "kZMediaTypeH264"},      {401, "kZMediaTypeJPEG"},
    {402, "kZMediaTypeMPG4"},      {403, "kZMediaTypeXVID"},
    {404, "kZMediaTypeMSMPEG4V3"}, {405, "kZMediaTypeCinepak"},
    {406, "kZMediaTypeMPEG2Video"}, {407, "kZMediaTypeSVQ3"},
    {409, "kZMediaTypeRFBDiff"},   {410, "kZMediaTypeAVCC"},
    {414, "kZMediaTypeFormatZVS"}, {416, "kZMediaTypeFormatTLPProgressive"},
    {418, "kZMediaTypeHEVC"},      {1000, "kZMediaTypePCM"},
    {1001, "kZMediaTypePCM_U8"},   {1101, "kZMediaTypeMP2"},
    {1102, "kZMediaTypeMP3"},      {1103, "kZMediaTypeMP4A"},
    {1104, "kZMediaTypeADTS"},     {1105, "kZMediaTypeQDM2"},
    {1106, "kZMediaTypeOpus"},
};

constexpr CodeName kKeyNames[] = {
    {0, "kZMediaTypeFrameRate"},    {1, "kZMediaTypeWidth"},
    {2, "kZMediaTypeHeight"},       {3, "kZMediaTypeAspectWidth"},
    {4, "kZMediaTypeAspectHeight"}, {5, "kZMediaTypeScale"},
    {6, "kZMediaTypeYOffset"},      {7, "kZMediaTypeYPitch"},
    {8, "kZMediaTypeUOffset"},      {9, "kZMediaTypeUPitch"},
    {10, "kZMediaTypeVOffset"},     {11, "kZMediaTypeVPitch"},
    {13, "kZMediaTypeUVPitch"},     {14, "kZMediaTypePitch"},
    {15, "kZMediaTypeSize"},        {16, "kZMediaTypeExtraDataAnnexB"},
    {17, "kZMediaTypeExtraDataAVCC"}, {18, "kZMediaTypeSampleRate"},
    {19, "kZMediaTypeChannels"},    {20, "kZMediaTypeDepthBits"},
    {21, "kZMediaTypeBlockAlign"},  {22, "kZMediaTypeAvgBytesPerSec"},
    {23, "kZMediaTypeOSTypeInternalDescriptionData"},
};

template <size_t N>
const char* nameFor(const CodeName (&table)[N], int32_t code) {
    for (const CodeName& entry : table)
        if (entry.code == code)
            return entry.name;
    return nullptr;
}

ZRef<ZString> stringOrNull(const char* name) { return name ? ZString::stringWithUTF8String(name) : nullptr; }

ZRef<ZNumber> keyNumber(int32_t key) { return ZNumber::numberWithInt(key); }

}  // namespace

ZRef<ZString> ZMediaTypeSubtypeName(int32_t code) { return stringOrNull(nameFor(kSubtypeNames, code)); }

ZRef<ZString> ZMediaTypeKeyName(int32_t code) { return stringOrNull(nameFor(kKeyNames, code)); }

// --- ZMediaType

ZMediaType::ZMediaType(int32_t major, int32_t subtype, const ZDictionary* attributes)
    : m_majorType(major), m_subtype(subtype) {
    m_attributes = attributes ? ZMutableDictionary::dictionaryWithDictionary(attributes)
                              : ZMutableDictionary::dictionary();
}

ZMediaType::~ZMediaType() = default;

ZRef<ZMediaType> ZMediaType::initWithMajorType(int32_t major, int32_t subtype) {
    ZRef<ZMediaType> type(new ZMediaType(major, subtype, nullptr));
    return type->m_attributes ? type : nullptr;
}

ZRef<ZMediaType> ZMediaType::init() { return initWithMajorType(kZMediaMajorTypeNone, 0); }

ZRef<ZMediaType> ZMediaType::videoTypeWithSubtype(int32_t subtype) {
    return initWithMajorType(kZMediaMajorTypeVideo, subtype);
}

ZRef<ZMediaType> ZMediaType::audioTypeWithSubtype(int32_t subtype) {
    return initWithMajorType(kZMediaMajorTypeAudio, subtype);
}

ZRef<ZMediaType> ZMediaType::pcmType(int32_t channels, int32_t sampleRate, int32_t bits) {
    ZRef<ZMutableMediaType> type = ZMutableMediaType::audioType(kZMediaTypePCM);
    if (!type || type->setIntForKey(kZMediaTypeChannels, channels).failed() ||
        type->setIntForKey(kZMediaTypeSampleRate, sampleRate).failed() ||
        type->setIntForKey(kZMediaTypeDepthBits, bits).failed())
        return nullptr;
    // Handed out as an immutable type over the same attributes.
    ZRef<ZMediaType> result(new ZMediaType(kZMediaMajorTypeAudio, kZMediaTypePCM, type->attributes()));
    return result->m_attributes ? result : nullptr;
}

const ZDictionary* ZMediaType::attributes() const { return m_attributes.get(); }

bool ZMediaType::hasKey(int32_t key) const { return !m_attributes->objectForKey(keyNumber(key).get()).isNull(); }

ZRef<ZObject> ZMediaType::objectForKey(int32_t key) const { return m_attributes->objectForKey(keyNumber(key).get()); }

ZRef<ZString> ZMediaType::stringForKey(int32_t key) const {
    return ZRef<ZString>(ZConformsTo<ZString>(objectForKey(key)));
}

ZRef<ZData> ZMediaType::dataForKey(int32_t key) const { return ZRef<ZData>(ZConformsTo<ZData>(objectForKey(key))); }

int32_t ZMediaType::intForKey(int32_t key) const {
    const ZNumber* number = ZConformsTo<ZNumber>(objectForKey(key));
    return number ? number->intValue() : 0;
}

int64_t ZMediaType::int64ForKey(int32_t key) const {
    const ZNumber* number = ZConformsTo<ZNumber>(objectForKey(key));
    return number ? number->longLongValue() : 0;
}

double ZMediaType::doubleForKey(int32_t key) const {
    const ZNumber* number = ZConformsTo<ZNumber>(objectForKey(key));
    return number ? number->doubleValue() : 0.0;
}

bool ZMediaType::isEqual(const ZObject* other) const {
    if (other == this)
        return true;
    const ZMediaType* type = other ? ZConformsTo<ZMediaType>(const_cast<ZObject*>(other)) : nullptr;
    if (!type)
        return false;
    return m_majorType == type->m_majorType && m_subtype == type->m_subtype &&
           m_attributes->isEqual(type->m_attributes.get());
}

bool ZMediaType::isEqualFormat(const ZMediaType* other) const {
    if (!other || m_majorType != other->m_majorType || m_subtype != other->m_subtype)
        return false;
    if (m_subtype != kZMediaTypePCM)
        return true;
    for (int32_t key : {kZMediaTypeSampleRate, kZMediaTypeChannels, kZMediaTypeDepthBits}) {
        ZRef<ZObject> mine = objectForKey(key);
        ZRef<ZObject> theirs = other->objectForKey(key);
        if (!mine || !theirs || !mine->isEqual(theirs.get()))
            return false;
    }
    return true;
}

bool ZMediaType::matchesType(const ZMediaType* other) const {
    if (!other || m_majorType != other->m_majorType || m_subtype != other->m_subtype)
        return false;
    ZDictionaryIterator pairs(other->m_attributes.get(), /*keys=*/true);
    ZRef<ZObject> value;
    while (ZRef<ZObject> key = pairs.nextPair(value)) {
        ZRef<ZObject> mine = m_attributes->objectForKey(key.get());
        if (!mine || !mine->isEqual(value.get()))
            return false;
    }
    return true;
}

int32_t ZMediaType::sampleSize() const {
    auto has = [this](std::initializer_list<int32_t> keys) {
        for (int32_t key : keys)
            if (!hasKey(key))
                return false;
        return true;
    };
    if (m_majorType == kZMediaMajorTypeVideo && m_subtype == kZMediaTypeRGB565LE &&
        has({kZMediaTypeWidth, kZMediaTypeHeight}))
        return intForKey(kZMediaTypeWidth) * intForKey(kZMediaTypeHeight) * 2;
    if (m_majorType == kZMediaMajorTypeVideo && m_subtype == kZMediaTypeYV12) {
        if (hasKey(kZMediaTypeSize))
            return intForKey(kZMediaTypeSize);
        if (has({kZMediaTypeWidth, kZMediaTypeHeight, kZMediaTypeYOffset, kZMediaTypeUOffset, kZMediaTypeVOffset})) {
            const int32_t u = intForKey(kZMediaTypeUOffset);
            return u + u / 2;
        }
        return -1;
    }
    if (m_majorType == kZMediaMajorTypeAudio && m_subtype == kZMediaTypePCM) {
        if (hasKey(kZMediaTypeSize))
            return intForKey(kZMediaTypeSize);
        if (has({kZMediaTypeSampleRate, kZMediaTypeChannels, kZMediaTypeDepthBits}))
            return intForKey(kZMediaTypeDepthBits) / 8 * intForKey(kZMediaTypeChannels) *
                   intForKey(kZMediaTypeSampleRate);
    }
    return -1;
}

int32_t ZMediaType::formatTagForSubtype() const {
    switch (m_subtype) {
    case kZMediaTypeRGB565LE:
        return 0;
    case kZMediaTypeYV12:
        return static_cast<int32_t>(ZMakeFourCC('Y', 'V', '1', '2'));
    case kZMediaTypeMPG4:
        return static_cast<int32_t>(ZMakeFourCC('M', 'P', 'G', '4'));
    case kZMediaTypeXVID:
        return static_cast<int32_t>(ZMakeFourCC('X', 'V', 'I', 'D'));
    case kZMediaTypePCM:
        return 1;
    case kZMediaTypeMP3:
        return 85;
    default:
        return -1;
    }
}

ZRef<ZString> ZMediaType::description() const {
    ZRef<ZMutableString> text = ZMutableString::stringWithUTF8String("ZMediaType: ");
    if (m_majorType == kZMediaMajorTypeVideo)
        text->appendCString("video", kZStringEncodingUTF8);
    else if (m_majorType == kZMediaMajorTypeAudio)
        text->appendCString("audio", kZStringEncodingUTF8);
    text->appendCString(" ", kZStringEncodingUTF8);
    if (const char* name = nameFor(kSubtypeNames, m_subtype))
        text->appendCString(name, kZStringEncodingUTF8);
    text->appendCString(" \n", kZStringEncodingUTF8);
    ZDictionaryIterator pairs(m_attributes.get(), /*keys=*/true);
    ZRef<ZObject> value;
    while (ZRef<ZObject> key = pairs.nextPair(value)) {
        const ZNumber* number = ZConformsTo<ZNumber>(key);
        if (const char* name = number ? nameFor(kKeyNames, number->intValue()) : nullptr)
            text->appendCString(name, kZStringEncodingUTF8);
        text->appendCString(": ", kZStringEncodingUTF8);
        text->appendString(value ? value->description().get() : nullptr);
        text->appendCString("\n", kZStringEncodingUTF8);
    }
    text->appendCString(">", kZStringEncodingUTF8);
    return text;
}

ZRef<ZObject> ZMediaType::mutableCopy() const {
    return ZMutableMediaType::initWithMajorType(m_majorType, m_subtype, m_attributes.get());
}

void* ZMediaType::conformsTo(ZClassName name) { return ZConformsToChain<ZMediaType, ZObject, MDataCoding>(this, name); }

ZResult ZMediaType::encodeWithCoder(MDataEncoder& encoder) {
    Z_RETURN_IF_FAILED(encoder.encodeUInt8(static_cast<uint8_t>(m_majorType), 0));
    Z_RETURN_IF_FAILED(encoder.encodeUInt32(static_cast<uint32_t>(m_subtype), 1));
    ZRef<MDataEncoder> nested;
    Z_RETURN_IF_FAILED(encoder.nestedEncoder(nested));
    ZDictionaryIterator pairs(m_attributes.get(), /*keys=*/true);
    ZRef<ZObject> value;
    while (ZRef<ZObject> key = pairs.nextPair(value)) {
        const ZNumber* number = ZConformsTo<ZNumber>(key);
        if (!number)
            return kZErrFail;
        Z_RETURN_IF_FAILED(nested->encodeObject(ZMediaCodingValue(value.get()), number->longLongValue()));
    }
    return encoder.encodeNested(nested.get(), 2);
}

ZResult ZMediaType::decodeWithCoder(MDataDecoder& decoder) {
    uint8_t major = 0;
    Z_RETURN_IF_FAILED(decoder.decodeUInt8(&major, 0, 0));
    m_majorType = major;
    uint32_t subtype = 0;
    Z_RETURN_IF_FAILED(decoder.decodeUInt32(&subtype, 1, 0));
    m_subtype = static_cast<int32_t>(subtype);
    ZRef<MDataDecoder> nested;
    Z_RETURN_IF_FAILED(decoder.decodeNested(nested, 2, 0));
    ZRef<ZMutableDictionary> attributes = ZMutableDictionary::dictionary();
    if (!attributes)
        return kZErrFail;
    const uint64_t count = nested->fieldCount();
    for (uint64_t i = 0; i < count; ++i) {
        int64_t field = 0;
        Z_RETURN_IF_FAILED(nested->fieldNumberAtIndex(i, &field));
        ZRef<ZObject> value;
        Z_RETURN_IF_FAILED(nested->decodeValue(value, field, 0));
        ZRef<ZNumber> key = ZNumber::numberWithLongLong(field);
        if (!key)
            return kZErrFail;
        Z_RETURN_IF_FAILED(attributes->setObjectForKey(value.get(), key.get()));
    }
    m_attributes = std::move(attributes);
    return kZOK;
}

// --- ZMutableMediaType

ZMutableMediaType::~ZMutableMediaType() = default;

ZRef<ZMutableMediaType> ZMutableMediaType::initWithMajorType(int32_t major, int32_t subtype,
                                                             const ZDictionary* attributes) {
    ZRef<ZMutableMediaType> type(new ZMutableMediaType(major, subtype, attributes));
    return type->m_attributes ? type : nullptr;
}

ZRef<ZMutableMediaType> ZMutableMediaType::typeWithMajorType(int32_t major, int32_t subtype) {
    return initWithMajorType(major, subtype, nullptr);
}

ZRef<ZMutableMediaType> ZMutableMediaType::audioType(int32_t subtype) {
    return initWithMajorType(kZMediaMajorTypeAudio, subtype, nullptr);
}

ZRef<ZMutableMediaType> ZMutableMediaType::videoType(int32_t subtype) {
    return initWithMajorType(kZMediaMajorTypeVideo, subtype, nullptr);
}

ZResult ZMutableMediaType::setIntForKey(int32_t key, int32_t value) {
    return setObjectForKey(key, ZNumber::numberWithInt(value).get());
}

ZResult ZMutableMediaType::setInt64ForKey(int32_t key, int64_t value) {
    return setObjectForKey(key, ZNumber::numberWithLongLong(value).get());
}

ZResult ZMutableMediaType::setDoubleForKey(int32_t key, double value) {
    return setObjectForKey(key, ZNumber::numberWithDouble(value).get());
}

ZResult ZMutableMediaType::setObjectForKey(int32_t key, MObject* object) {
    if (!object)
        return kZErrInvalidArguments;
    ZRef<ZNumber> number = keyNumber(key);
    if (!number)
        return kZErrFail;
    return m_attributes->setObjectForKey(object, number.get());
}

ZResult ZMutableMediaType::setSubtypeFromFormatTag(uint32_t tag) {
    struct TagSubtype {
        uint32_t tag;
        int32_t subtype;
    };
    static constexpr TagSubtype kTags[] = {
        {1, kZMediaTypePCM},
        {85, kZMediaTypeMP3},
        {ZMakeFourCC('N', 'V', '1', '2'), kZMediaTypeNV12},
        {ZMakeFourCC('Y', 'V', '1', '2'), kZMediaTypeYV12},
        {ZMakeFourCC('M', 'P', 'G', '4'), kZMediaTypeMPG4},
        {ZMakeFourCC('M', 'P', '4', 'A'), kZMediaTypeMP4A},
        {ZMakeFourCC('X', 'V', 'I', 'D'), kZMediaTypeXVID},
    };
    for (const TagSubtype& entry : kTags) {
        if (entry.tag == tag) {
            m_subtype = entry.subtype;
            return kZOK;
        }
    }
    return kZErrFail;
}

void* ZMutableMediaType::conformsTo(ZClassName name) {
    return ZConformsToChain<ZMutableMediaType, ZMediaType>(this, name);
}
