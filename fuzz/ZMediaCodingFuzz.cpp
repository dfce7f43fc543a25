// Feeds arbitrary bytes, as a viewer's messages could carry them, to the
// decoders of media types, media samples, changed rectangles and window
// lists, and to both H.264 extra-data converters. Nothing may crash, leak or
// read past the bytes; whatever decodes must encode again, and encode to the
// same bytes a second time; a record made from Annex B units converts back to
// exactly those units.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborMedia/Media/ZH264ExtraData.h"
#include "ArborMedia/Media/ZMediaCodingValue.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZSampleInfoRects.h"
#include "ArborMedia/Media/ZSampleWindowList.h"
#include "ArborModules/BinaryCoder/ZBinaryDecoder.h"
#include "ArborModules/BinaryCoder/ZBinaryEncoder.h"

namespace {

void discard(void*, const char*, size_t) {}

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

std::vector<uint8_t> encoded(MDataCoding& object, bool* outOk) {
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    *outOk = object.encodeWithCoder(*encoder).ok();
    const auto* bytes = static_cast<const uint8_t*>(encoder->data()->bytes());
    return std::vector<uint8_t>(bytes, bytes + encoder->data()->length());
}

// Decodes into object; when that works, the object must encode, and what it
// encodes must decode into a fresh object that `same` finds equal.
template <typename Make, typename Same>
void roundTrip(ZBinaryDecoder& decoder, Make make, Same same) {
    auto object = make();
    if (object->decodeWithCoder(decoder).failed())
        return;
    bool ok = false;
    std::vector<uint8_t> first = encoded(*object, &ok);
    check(ok);
    ZRef<ZBinaryDecoder> again;
    check(ZBinaryDecoder::createWithBytes(first.data(), first.size(), again).ok());
    auto fresh = make();
    check(fresh->decodeWithCoder(*again).ok());
    check(same(*object, *fresh));
}

// Dictionaries may list equal contents in another order, and NaN values equal
// nothing, so keyed contents compare as the sorted encodings of their pairs.
std::vector<std::vector<uint8_t>> pairEncodings(const ZDictionary* dictionary) {
    std::vector<std::vector<uint8_t>> pairs;
    if (!dictionary)
        return pairs;
    ZDictionaryIterator iterator(dictionary, /*keys=*/true);
    ZRef<ZObject> value;
    while (ZRef<ZObject> key = iterator.nextPair(value)) {
        ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
        check(encoder->encodeObject(key.get(), 0).ok());
        check(encoder->encodeObject(ZMediaCodingValue(value.get()), 1).ok());
        const auto* bytes = static_cast<const uint8_t*>(encoder->data()->bytes());
        pairs.emplace_back(bytes, bytes + encoder->data()->length());
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

bool sameType(ZMediaType& a, ZMediaType& b) {
    return a.majorType() == b.majorType() && a.subtype() == b.subtype() &&
           pairEncodings(a.attributes()) == pairEncodings(b.attributes());
}

// The others compare by their second encoding.
template <typename T>
bool sameEncoding(T& a, T& b) {
    bool okA = false, okB = false;
    return encoded(a, &okA) == encoded(b, &okB) && okA && okB;
}

bool sameSample(ZMediaSample& a, ZMediaSample& b) {
    const ZMediaSampleBuffer* x = a.buffer();
    const ZMediaSampleBuffer* y = b.buffer();
    return a.flags() == b.flags() && x->length() == y->length() &&
           (x->length() == 0 || memcmp(x->bytes(), y->bytes(), x->length()) == 0) &&
           (a.attachments() == nullptr) == (b.attachments() == nullptr) &&
           pairEncodings(a.attachments().get()) == pairEncodings(b.attachments().get());
}

void fuzzExtraData(const uint8_t* data, size_t size) {
    int32_t nalLengthSize = 0;
    (void)ZH264AnnexBFromAVCC(data, size, &nalLengthSize);  // only memory safety to check here
    const int32_t wantedSize = size > 0 ? data[size - 1] % 4 + 1 : 4;
    ZRef<ZMutableData> record = ZH264AVCCFromAnnexB(data, size, wantedSize);
    if (!record)
        return;
    ZRef<ZMutableData> units = ZH264AnnexBFromAVCC(static_cast<const uint8_t*>(record->bytes()), record->length(),
                                                   &nalLengthSize);
    check(units && nalLengthSize == wantedSize);
    check(units->length() == size && memcmp(units->bytes(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), true);
    (void)quiet;
    fuzzExtraData(data, size);
    ZRef<ZBinaryDecoder> decoder;
    if (ZBinaryDecoder::createWithBytes(data, size, decoder).failed())
        return 0;
    roundTrip(*decoder, [] { return ZMediaType::init(); }, sameType);
    roundTrip(*decoder, [] { return ZMediaSample::init(); }, sameSample);
    roundTrip(*decoder, [] { return ZSampleInfoRects::init(); }, sameEncoding<ZSampleInfoRects>);
    roundTrip(*decoder, [] { return ZSampleWindowList::init(); }, sameEncoding<ZSampleWindowList>);
    return 0;
}
