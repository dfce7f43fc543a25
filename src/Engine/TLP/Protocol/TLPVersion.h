// TLPVersion: the protocol version string, exactly 15 bytes: "TLP", three
// digits of major version, ".", three of minor, ".", three of patch, and a
// zero byte. It is the whole body of both hellos and the head of a recording.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZResult.h"

class ZByteBuffer;
class ZOutputStream;

class TLPVersion {
public:
    static constexpr uint64_t kEncodedLength = 15;

    int32_t majorVersion = 0;
    int32_t minorVersion = 0;
    int32_t patchVersion = 0;

    // The 15 bytes into out. kZErrInvalidArguments when a part is outside
    // 0 to 999 (it would not fit its three digits).
    ZResult encodeToBytes(uint8_t out[kEncodedLength]) const;
    // encodeToBytes, written with one write; the write's failure is returned.
    ZResult encode(ZOutputStream* stream) const;
    // Reads the version from the cursor. kZErrInsufficientData when fewer than
    // 15 bytes remain (nothing consumed). Otherwise the 15 bytes are consumed
    // and the result is kZOK only when nothing followed them, they begin with
    // "TLP" and the three numbers parse; kZErrFail in every other case. The
    // fields are written on success only.
    ZResult decode(ZByteBuffer& in);

    // The peer speaks varint framing from this version on (1.3).
    bool usesVarintFraming() const { return majorVersion > 1 || (majorVersion == 1 && minorVersion >= 3); }
};
