// TLPMessageCoding: the pieces every channel message body is made of, on top
// of the tagged binary coder: integer and string lists (one occurrence per
// element), nested records, and the media records carried by the video and
// sound channels.
//
// Readers append to their lists and create a new object for every nested
// record they read; each reads occurrence 0, 1, 2 ... of its field in turn,
// so the cost follows the body's size.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class MDataCoding;
class MDataDecoder;
class MDataEncoder;
class ZMediaSample;
class ZMediaType;
class ZString;

// Returns a failure of expr to the caller without a trace line, for the
// coders that hand their failures on silently.
#define TLP_RETURN_IF_FAILED(expr)                       \
    do {                                                 \
        const ZResult tlpReturnIfFailedResult_ = (expr); \
        if (tlpReturnIfFailedResult_.failed())           \
            return tlpReturnIfFailedResult_;             \
    } while (0)

namespace TLPMessageCoding {

// True when the body holds the field at least once, of any wire type.
bool hasField(MDataDecoder& decoder, int64_t field);

ZResult encodeIntegerList(MDataEncoder& encoder, const std::vector<int64_t>& list, int64_t field);
ZResult decodeIntegerList(MDataDecoder& decoder, int64_t field, std::vector<int64_t>& list);
ZResult encodeStringList(MDataEncoder& encoder, const std::vector<ZRef<ZString>>& list, int64_t field);
ZResult decodeStringList(MDataDecoder& decoder, int64_t field, std::vector<ZRef<ZString>>& list);

// The decoder of a nested record. kZErrNotFound (-9) when the field is
// missing, of another wire type, or when its length runs past the enclosing
// body or its contents cannot be indexed: a record that is not all there
// counts as absent.
ZResult openNested(MDataDecoder& decoder, int64_t field, int64_t occurrence, ZRef<MDataDecoder>& out);
// The same for the video channel's shared records (rectangle, size, display,
// display mode), which tell a record that is absent from one that is
// malformed: kZErrNotFound (-9) when the field is missing, of another wire
// type, or its length runs past the enclosing body; the indexing failure's
// own code when the record is all there but its contents do not index.
ZResult openPresentNested(MDataDecoder& decoder, int64_t field, int64_t occurrence, ZRef<MDataDecoder>& out);

// The object's own coding as one nested-record field; a null object is
// refused with kZErrInvalidArguments and nothing is written.
ZResult encodeNested(MDataEncoder& encoder, MDataCoding* object, int64_t field);

// A new ZMutableMediaType / ZMutableMediaSample read from a nested record;
// out is written only on success.
ZResult decodeMediaType(MDataDecoder& decoder, int64_t field, int64_t occurrence, ZRef<ZMediaType>& out);
ZResult decodeMediaSample(MDataDecoder& decoder, int64_t field, ZRef<ZMediaSample>& out);
// Every type as one occurrence of the field / every occurrence appended.
ZResult encodeMediaTypes(MDataEncoder& encoder, const std::vector<ZRef<ZMediaType>>& types, int64_t field);
ZResult decodeMediaTypes(MDataDecoder& decoder, int64_t field, std::vector<ZRef<ZMediaType>>& types);

}  // namespace TLPMessageCoding
