// The H.264 framing steps of the media-runtime encoder, over the Annex B
// bytes a transform hands out: 3-byte start codes widened to 4 bytes, the
// parameter sets found at the head of a sample, and 4-byte start codes
// rewritten in place as big-endian unit lengths (the AVCC form).
//
// These read encoder output like a peer's bitstream: every length is checked
// before use and the cost is linear in the input.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZResult.h"

// Inserts a zero byte in front of every 00 00 01 that is not already part
// of 00 00 00 01, scanning as the bytes grow. kZErrFail for no bytes.
ZResult ZMFWidenStartCodes(std::vector<uint8_t>& bytes);

// The SPS then the PPS, each with its 4-byte start code, from the units at
// the head of a sample (each after 00 00 00 01): access-unit delimiters are
// skipped; a second SPS or PPS, or any other unit before both are found,
// fails, as does running out of units. outSets is written only on success.
ZResult ZMFFindParameterSets(const uint8_t* bytes, uint64_t length, std::vector<uint8_t>& outSets);

// Overwrites each 00 00 00 01 with the big-endian length of the unit after
// it (up to the next 4-byte start code, or to the end). kZErrFail unless the
// bytes begin with a 4-byte start code followed by at least one byte (and
// stay within 4 GiB); the bytes are then unchanged.
ZResult ZMFRewriteStartCodesAsLengths(uint8_t* bytes, uint64_t length);
