#include "Engine/TLP/Protocol/TLPMessageCoding.h"

#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/ZBinaryDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"

namespace TLPMessageCoding {

bool hasField(MDataDecoder& decoder, int64_t field) { return decoder.occurrenceCount(field) > 0; }

ZResult encodeIntegerList(MDataEncoder& encoder, const std::vector<int64_t>& list, int64_t field) {
    for (int64_t value : list)
        TLP_RETURN_IF_FAILED(encoder.encodeInt64(value, field));
    return kZOK;
}

ZResult decodeIntegerList(MDataDecoder& decoder, int64_t field, std::vector<int64_t>& list) {
    const uint64_t count = decoder.occurrenceCount(field);
    for (uint64_t i = 0; i < count; ++i) {
        int64_t value = 0;
        TLP_RETURN_IF_FAILED(decoder.decodeInt64(&value, field, static_cast<int64_t>(i)));
        list.push_back(value);
    }
    return kZOK;
}

ZResult encodeStringList(MDataEncoder& encoder, const std::vector<ZRef<ZString>>& list, int64_t field) {
    for (const ZRef<ZString>& text : list)
        TLP_RETURN_IF_FAILED(encoder.encodeString(text.get(), field));
    return kZOK;
}

ZResult decodeStringList(MDataDecoder& decoder, int64_t field, std::vector<ZRef<ZString>>& list) {
    const uint64_t count = decoder.occurrenceCount(field);
    for (uint64_t i = 0; i < count; ++i) {
        ZRef<ZString> text;
        TLP_RETURN_IF_FAILED(decoder.decodeString(text, field, static_cast<int64_t>(i)));
        list.push_back(std::move(text));
    }
    return kZOK;
}

ZResult openNested(MDataDecoder& decoder, int64_t field, int64_t occurrence, ZRef<MDataDecoder>& out) {
    ZResult r = decoder.decodeNested(out, field, occurrence);
    return r == kZErrFail ? ZResult(kZErrNotFound) : r;
}

ZResult openPresentNested(MDataDecoder& decoder, int64_t field, int64_t occurrence, ZRef<MDataDecoder>& out) {
    ZBinaryDecoder* binary = ZConformsTo<ZBinaryDecoder>(&decoder);
    if (!binary)
        return openNested(decoder, field, occurrence, out);
    // Not all there: absent.
    if (binary->nestedLength(nullptr, field, occurrence).failed())
        return kZErrNotFound;
    // Only the indexing of the record's own fields can fail now.
    return decoder.decodeNested(out, field, occurrence);
}

ZResult encodeNested(MDataEncoder& encoder, MDataCoding* object, int64_t field) {
    if (!object)
        return kZErrInvalidArguments;
    ZRef<MDataEncoder> nested;
    TLP_RETURN_IF_FAILED(encoder.nestedEncoder(nested));
    TLP_RETURN_IF_FAILED(object->encodeWithCoder(*nested));
    return encoder.encodeNested(nested.get(), field);
}

ZResult decodeMediaType(MDataDecoder& decoder, int64_t field, int64_t occurrence, ZRef<ZMediaType>& out) {
    ZRef<MDataDecoder> nested;
    TLP_RETURN_IF_FAILED(TLPMessageCoding::openNested(decoder, field, occurrence, nested));
    ZRef<ZMutableMediaType> type = ZMutableMediaType::typeWithMajorType(0, 0);
    if (!type)
        return kZErrFail;
    TLP_RETURN_IF_FAILED(type->decodeWithCoder(*nested));
    out = std::move(type);
    return kZOK;
}

ZResult decodeMediaSample(MDataDecoder& decoder, int64_t field, ZRef<ZMediaSample>& out) {
    ZRef<MDataDecoder> nested;
    TLP_RETURN_IF_FAILED(TLPMessageCoding::openNested(decoder, field, 0, nested));
    ZRef<ZMutableMediaSample> sample = ZMutableMediaSample::init();
    if (!sample)
        return kZErrFail;
    TLP_RETURN_IF_FAILED(sample->decodeWithCoder(*nested));
    out = std::move(sample);
    return kZOK;
}

ZResult encodeMediaTypes(MDataEncoder& encoder, const std::vector<ZRef<ZMediaType>>& types, int64_t field) {
    for (const ZRef<ZMediaType>& type : types)
        TLP_RETURN_IF_FAILED(encodeNested(encoder, type.get(), field));
    return kZOK;
}

ZResult decodeMediaTypes(MDataDecoder& decoder, int64_t field, std::vector<ZRef<ZMediaType>>& types) {
    const uint64_t count = decoder.occurrenceCount(field);
    for (uint64_t i = 0; i < count; ++i) {
        ZRef<ZMediaType> type;
        TLP_RETURN_IF_FAILED(decodeMediaType(decoder, field, static_cast<int64_t>(i), type));
        types.push_back(std::move(type));
    }
    return kZOK;
}

}  // namespace TLPMessageCoding
