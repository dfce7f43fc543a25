// ZMediaTypeConverter: media types from the platform's audio format records.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZMutableMediaType;

// A wave format record as audio devices describe their formats.
struct ZWaveFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSecond = 0;
    uint32_t averageBytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
};

enum : uint16_t {
    kZWaveFormatPCM = 1,
    kZWaveFormatMPEGLayer3 = 0x55,
    kZWaveFormatMPEG4AAC = 0xA106,
    kZWaveFormatExtensible = 0xFFFE,
};

class ZMediaTypeConverter {
public:
    // A new audio type for PCM (1000) or AAC (1103) with rate, channels,
    // bits, bytes per second and block align; null for every other tag (MPEG
    // layer 3 and extensible records are noted in the debug log).
    static ZRef<ZMutableMediaType> mediaTypeFromWaveFormat(const ZWaveFormat& format);
};
