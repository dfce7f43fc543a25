// Result codes of the HTTP stack beside the common ones of ZResult.h.
#pragma once

#include <cstdint>

enum : int32_t {
    // A download answered with a status outside 200-206.
    kZErrHTTPBadStatus = -600,
    // A message head line, or the whole head, is longer than the parser
    // accepts, or has too many lines.
    kZErrHTTPHeadTooLong = -602,
    // A body announced with more than 4294967295 bytes (or a negative
    // length), or a refused redirect.
    kZErrHTTPBodyTooLong = -603,
};
