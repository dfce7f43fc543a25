// TLPVideoRecords: the nested records the video messages share: rectangle,
// size, display, display mode and bitmap. Each is a complete body of its own
// inside a nested-record field, with field numbers from 0 and no message
// code. Integers travel as int32 and are held as 64-bit values.
//
// The readers create new objects and write their output only on success; a
// field that is missing or of another wire type gives kZErrNotFound (-9),
// like a nested record whose length runs past its body.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Values/ZGeometry.h"

class MDataDecoder;
class MDataEncoder;
class TLDisplayInfo;
class TLDisplayMode;
class ZBitmap;

using TLDisplayInfoList = std::vector<ZRef<TLDisplayInfo>>;

namespace TLPVideoRecords {

// Cursor bitmaps wider or taller than this are refused by the reader.
inline constexpr int32_t kMaxBitmapSide = 16384;

ZResult encodeRect(MDataEncoder& encoder, const ZIntRect& rect, int64_t field);
ZResult decodeRect(MDataDecoder& decoder, int64_t field, ZIntRect& out);
ZResult encodeSize(MDataEncoder& encoder, const ZIntSize& size, int64_t field);
ZResult decodeSize(MDataDecoder& decoder, int64_t field, ZIntSize& out);

// One display record per display, each an occurrence of the field; the
// reader appends a new TLDisplayInfo for every occurrence.
ZResult encodeDisplays(MDataEncoder& encoder, const TLDisplayInfoList& displays, int64_t field);
ZResult decodeDisplays(MDataDecoder& decoder, int64_t field, TLDisplayInfoList& displays);

// The bitmap's rows without their padding. A null bitmap or one of a format
// without a code is refused with kZErrInvalidArguments.
ZResult encodeBitmap(MDataEncoder& encoder, ZBitmap* bitmap, int64_t field);
// A new bitmap of the format and size over a copy of the pixels. Refused with
// kZErrFail before any bitmap is made: an unknown format, a negative side or
// one above kMaxBitmapSide, and pixel bytes other than width x height x the
// format's bytes per pixel.
ZResult decodeBitmap(MDataDecoder& decoder, int64_t field, ZRef<ZBitmap>& out);

}  // namespace TLPVideoRecords
