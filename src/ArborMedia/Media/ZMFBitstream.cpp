#include "ArborMedia/Media/ZMFBitstream.h"

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborMedia/Media/ZH264ExtraData.h"

namespace {

constexpr char kTag[] = "MFH264Encoder";
constexpr uint64_t kStartCodeLength = 4;

bool isLongStartCode(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1; }

// The end of the unit whose start code is at `at`: the next 4-byte start
// code with a byte after it, or the end of the bytes.
uint64_t unitEnd(const uint8_t* bytes, uint64_t length, uint64_t at) {
    // The caller checked at + 4 <= length.
    const uint64_t bodyStart = at + kStartCodeLength;
    const int64_t next = ZH264FindStartCode(bytes + bodyStart, length - bodyStart);
    return next == kZH264NotFound ? length : bodyStart + static_cast<uint64_t>(next);
}

}  // namespace

ZResult ZMFWidenStartCodes(std::vector<uint8_t>& bytes) {
    if (bytes.empty())
        return kZErrFail;
    const uint64_t n = bytes.size();
    // Built anew so the cost stays linear however many codes are widened;
    // offsets are those of the input, which the in-place scan reaches too.
    std::vector<uint8_t> out;
    out.reserve(n + n / 3 + 1);
    uint64_t i = 0;
    while (i + 2 < n) {
        const uint8_t* p = bytes.data() + i;
        if (p[0] == 0 && p[1] == 0 && p[2] == 1) {
            out.insert(out.end(), {0, 0, 0, 1});
            i += 3;
        } else if (i + 3 < n && isLongStartCode(p)) {
            out.insert(out.end(), p, p + kStartCodeLength);
            i += kStartCodeLength;
        } else {
            out.push_back(p[0]);
            i += 1;
        }
    }
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.end());
    bytes.swap(out);
    return kZOK;
}

ZResult ZMFFindParameterSets(const uint8_t* bytes, uint64_t length, std::vector<uint8_t>& outSets) {
    ZLog(kTag, nullptr, kZLogInfo, "searching for sps/pps sequence.");
    if (!bytes)
        return kZErrFail;
    uint64_t spsAt = 0, spsEnd = 0, ppsAt = 0, ppsEnd = 0;
    bool hasSps = false, hasPps = false;
    uint64_t at = 0;
    // A unit needs its start code and its header byte.
    while (length - at >= kStartCodeLength + 1 && isLongStartCode(bytes + at)) {
        const uint64_t end = unitEnd(bytes, length, at);
        // The body runs from the header byte to the next start code.
        const uint64_t bodyLength = end - at - kStartCodeLength;
        const int type = bytes[at + kStartCodeLength] & 0x1F;
        if (type == 7) {
            if (hasSps) {
                ZLog(kTag, nullptr, kZLogWarn, "found another SPS, failing.");
                return kZErrFail;
            }
            if (bodyLength == 0) {
                ZLog(kTag, nullptr, kZLogWarn, "bad SPS nalu length, failing.");
                return kZErrFail;
            }
            spsAt = at, spsEnd = end, hasSps = true;
        } else if (type == 8) {
            if (hasPps) {
                ZLog(kTag, nullptr, kZLogWarn, "found another PPS, failing.");
                return kZErrFail;
            }
            if (bodyLength == 0) {
                ZLog(kTag, nullptr, kZLogWarn, "bad PPS nalu length, failing.");
                return kZErrFail;
            }
            ppsAt = at, ppsEnd = end, hasPps = true;
        } else if (type != 9) {
            ZLog(kTag, nullptr, kZLogWarn, "nalu type %d.", type);
            return kZErrFail;
        }
        if (hasSps && hasPps) {
            std::vector<uint8_t> sets(bytes + spsAt, bytes + spsEnd);
            sets.insert(sets.end(), bytes + ppsAt, bytes + ppsEnd);
            ZDebugHexDumpAtLevel(sets.data(), sets.size(), 3);
            outSets.swap(sets);
            return kZOK;
        }
        at = end;
    }
    return kZErrFail;
}

ZResult ZMFRewriteStartCodesAsLengths(uint8_t* bytes, uint64_t length) {
    if (!bytes || length < kStartCodeLength + 1 || !isLongStartCode(bytes)) {
        ZLog(kTag, nullptr, kZLogDebug, "cannot find find nalu marker at the beginning of the sample.");
        return kZErrFail;
    }
    // Every unit is shorter than the bytes: past 4 GiB a length would not fit
    // its prefix.
    if (length - kStartCodeLength > UINT32_MAX)
        return kZErrFail;
    uint64_t at = 0;
    while (at < length) {
        // Every `at` here starts a 4-byte start code inside the bytes: the
        // first was checked above, later ones were found by unitEnd.
        const uint64_t end = unitEnd(bytes, length, at);
        const uint64_t unit = end - at - kStartCodeLength;
        bytes[at] = static_cast<uint8_t>(unit >> 24);
        bytes[at + 1] = static_cast<uint8_t>(unit >> 16);
        bytes[at + 2] = static_cast<uint8_t>(unit >> 8);
        bytes[at + 3] = static_cast<uint8_t>(unit);
        at = end;
    }
    return kZOK;
}
