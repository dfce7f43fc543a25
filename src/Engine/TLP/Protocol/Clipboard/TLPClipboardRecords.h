// TLPClipboardRecords: the two records of the clipboard channel, whose
// repeated pairs are written interleaved (key, value, key, value ...):
//
// - the capability dictionary (string keys to numbers): field 1 the key and
//   field 2 the value of each entry, in the dictionary's enumeration order;
// - the content record, a TLClipboard as a nested record: field 0 the type
//   identifier and field 1 its data (empty for a promised type), in the
//   snapshot's order.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class MDataDecoder;
class MDataEncoder;
class TLClipboard;
class ZDictionary;

namespace TLPClipboardRecords {

// Keys must be strings and values numbers (or anything the coder writes as
// an object); kZErrFail for a null dictionary or a key that is not a string.
ZResult encodeCapabilities(MDataEncoder& encoder, const ZDictionary* capabilities);
// A new dictionary pairing key i with value i. kZErrFail when the key and
// value counts differ; kZErrNotFound (-9) for a value that is not a number;
// out is written only on success.
ZResult decodeCapabilities(MDataDecoder& decoder, ZRef<ZDictionary>& out);

// The snapshot as a nested record in the field; a failure is traced.
ZResult encodeContents(MDataEncoder& encoder, TLClipboard* clipboard, int64_t field);
// Replaces out with a new snapshot first, then fills it from the nested
// record in the field: each type's entry holds "data" when its bytes are not
// empty. kZErrNotFound (-9) when the record is missing, has fewer data than
// types, or a field of another wire type.
ZResult decodeContents(MDataDecoder& decoder, int64_t field, ZRef<TLClipboard>& out);

}  // namespace TLPClipboardRecords
