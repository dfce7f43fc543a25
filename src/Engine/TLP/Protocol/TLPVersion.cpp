#include "Engine/TLP/Protocol/TLPVersion.h"

#include <cstdio>
#include <cstring>

#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Streams/ZOutputStream.h"

ZResult TLPVersion::encodeToBytes(uint8_t out[kEncodedLength]) const {
    for (int32_t part : {majorVersion, minorVersion, patchVersion})
        if (part < 0 || part > 999)
            return ZCheckResult(kZErrInvalidArguments);
    char text[kEncodedLength + 1];
    std::snprintf(text, sizeof text, "TLP%03d.%03d.%03d", majorVersion, minorVersion, patchVersion);
    std::memcpy(out, text, kEncodedLength);  // the terminating zero is byte 14
    return kZOK;
}

ZResult TLPVersion::encode(ZOutputStream* stream) const {
    if (!stream)
        return ZCheckResult(kZErrInvalidArguments);
    uint8_t bytes[kEncodedLength];
    Z_RETURN_IF_FAILED(encodeToBytes(bytes));
    return ZCheckResult(stream->write(bytes, kEncodedLength));
}

ZResult TLPVersion::decode(ZByteBuffer& in) {
    uint8_t bytes[kEncodedLength];
    // The version string is always 15 bytes; fewer means more must come.
    if (in.readBytes(bytes, kEncodedLength).failed())
        return ZCheckResult(kZErrInsufficientData);
    // A hello body is the version string alone.
    if (in.remaining() != 0)
        return kZErrFail;
    if (std::memcmp(bytes, "TLP", 3) != 0)
        return kZErrFail;
    // The eleven characters from offset 3, terminated for the scanner (byte
    // 14 itself is not examined).
    char text[12];
    std::memcpy(text, bytes + 3, 11);
    text[11] = '\0';
    int major = 0;
    int minor = 0;
    int patch = 0;
    if (std::sscanf(text, "%3d.%3d.%3d", &major, &minor, &patch) != 3)
        return kZErrFail;
    majorVersion = major;
    minorVersion = minor;
    patchVersion = patch;
    return kZOK;
}
