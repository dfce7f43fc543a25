// H.264 parameter sets in their two extra-data forms: Annex B (each unit
// after a 00 00 00 01 start code) and the AVC decoder configuration record
// (avcC) that length-prefixed streams carry.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZMutableData;

// The value ZH264FindStartCode answers when there is no start code.
inline constexpr int64_t kZH264NotFound = INT64_MAX;

// The first position p of 00 00 00 01 with p + 4 < length (a start code needs
// at least one byte after it), or kZH264NotFound.
int64_t ZH264FindStartCode(const uint8_t* bytes, uint64_t length);

// A new configuration record from Annex B parameter sets: the first unit is
// the SPS, every further one a PPS. Null when the input is shorter than 9
// bytes or does not begin with a start code, when nalLengthSize is not 1..4,
// or when a unit is longer than 65535 bytes or there are more than 255 PPS
// (their lengths and count would not fit the record's fields).
ZRef<ZMutableData> ZH264AVCCFromAnnexB(const uint8_t* bytes, uint64_t length, int32_t nalLengthSize);

// New Annex B parameter sets (the first SPS and every PPS) from a
// configuration record of version 1, and its NAL length size (1..4) in
// outNalLengthSize. Never reads past length: a unit that runs past the end
// ends the conversion with what was written so far. Null when nothing was
// written (outNalLengthSize is then left alone).
ZRef<ZMutableData> ZH264AnnexBFromAVCC(const uint8_t* bytes, uint64_t length, int32_t* outNalLengthSize);

// Largest frame size in macroblocks of an H.264 level given as ten times the
// level (13 = 1.3), and the largest picture the encoders offer at it; 0 and
// 0 x 0 for a level not in the table.
int32_t ZH264MaxFrameMacroblocks(int32_t levelNumber);
struct ZH264Resolution {
    int64_t width = 0;
    int64_t height = 0;
    friend bool operator==(const ZH264Resolution&, const ZH264Resolution&) = default;
};
ZH264Resolution ZH264MaxResolution(int32_t levelNumber);
