#include "ArborMedia/Media/ZH264ExtraData.h"

#include <cstring>

#include "ArborFoundation/Data/ZData.h"

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
// A record's unit length is a big-endian u16.
constexpr uint64_t kMaxUnitLength = 0xFFFF;
// The record counts PPS in one byte.
constexpr uint64_t kMaxPPSCount = 0xFF;

bool appendU16(ZMutableData& data, uint64_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return data.appendBytes(bytes, 2).ok();
}

}  // namespace

int64_t ZH264FindStartCode(const uint8_t* bytes, uint64_t length) {
    // A start code must be followed by at least one byte.
    if (!bytes || length <= 4)
        return kZH264NotFound;
    for (uint64_t i = 0; i + 4 < length; ++i) {
        if (bytes[i] == 0 && memcmp(bytes + i, kStartCode, 4) == 0)
            return static_cast<int64_t>(i);
    }
    return kZH264NotFound;
}

ZRef<ZMutableData> ZH264AVCCFromAnnexB(const uint8_t* bytes, uint64_t length, int32_t nalLengthSize) {
    // The profile bytes at 5..7 and a first unit need 9 bytes at least.
    if (!bytes || length < 9 || memcmp(bytes, kStartCode, 4) != 0)
        return nullptr;
    if (nalLengthSize < 1 || nalLengthSize > 4)
        return nullptr;

    // Each unit runs from after its start code to the next one or the end.
    uint64_t unitStart = 4;
    auto nextUnitEnd = [&](uint64_t start, uint64_t* outNextStart) {
        const int64_t found = ZH264FindStartCode(bytes + start, length - start);
        if (found == kZH264NotFound) {
            *outNextStart = length;
            return length;
        }
        *outNextStart = start + static_cast<uint64_t>(found) + 4;
        return start + static_cast<uint64_t>(found);
    };

    uint64_t next = 0;
    uint64_t spsEnd = nextUnitEnd(unitStart, &next);
    const uint64_t spsLength = spsEnd - unitStart;
    if (spsLength > kMaxUnitLength)
        return nullptr;

    ZRef<ZMutableData> record = ZMutableData::data();
    if (!record)
        return nullptr;
    const uint8_t header[6] = {1, bytes[5], bytes[6], bytes[7], static_cast<uint8_t>((nalLengthSize - 1) | 0xFC),
                               0xE1};
    if (record->appendBytes(header, sizeof header).failed() || !appendU16(*record, spsLength) ||
        record->appendBytes(bytes + unitStart, spsLength).failed())
        return nullptr;

    ZRef<ZMutableData> ppsList = ZMutableData::data();
    if (!ppsList)
        return nullptr;
    uint64_t ppsCount = 0;
    // next is where the unit after the SPS begins; length when none follows.
    while (next < length) {
        unitStart = next;
        const uint64_t unitEnd = nextUnitEnd(unitStart, &next);
        const uint64_t unitLength = unitEnd - unitStart;
        if (unitLength > kMaxUnitLength || ++ppsCount > kMaxPPSCount)
            return nullptr;
        if (!appendU16(*ppsList, unitLength) || ppsList->appendBytes(bytes + unitStart, unitLength).failed())
            return nullptr;
    }
    if (record->appendByte(static_cast<uint8_t>(ppsCount)).failed() ||
        (ppsCount > 0 && record->appendData(ppsList.get()).failed()))
        return nullptr;
    return record;
}

ZRef<ZMutableData> ZH264AnnexBFromAVCC(const uint8_t* bytes, uint64_t length, int32_t* outNalLengthSize) {
    // Version, profile, compatibility, level, length size, SPS count and the
    // first SPS length: 8 bytes before any unit; only version 1 is read.
    if (!bytes || length < 8 || bytes[0] != 1)
        return nullptr;
    ZRef<ZMutableData> out = ZMutableData::data();
    if (!out)
        return nullptr;

    uint64_t position = 6;
    // Appends the unit whose u16 length stands at position; false when the
    // length or the unit runs past the end.
    auto appendUnit = [&]() {
        if (length - position < 2)
            return false;
        const uint64_t unitLength = static_cast<uint64_t>(bytes[position]) << 8 | bytes[position + 1];
        position += 2;
        // length - position cannot underflow: position <= length here.
        if (unitLength > length - position)
            return false;
        if (out->appendBytes(kStartCode, 4).failed() || out->appendBytes(bytes + position, unitLength).failed())
            return false;
        position += unitLength;
        return true;
    };

    if (appendUnit() && position < length) {
        const uint8_t ppsCount = bytes[position++];
        for (uint8_t i = 0; i < ppsCount; ++i)
            if (!appendUnit())
                break;
    }
    if (out->length() == 0)
        return nullptr;
    if (outNalLengthSize)
        *outNalLengthSize = (bytes[4] & 3) + 1;
    return out;
}

namespace {

struct LevelLimits {
    int32_t level;
    int32_t macroblocks;
    ZH264Resolution resolution;
};

constexpr LevelLimits kLevels[] = {
    {13, 396, {352, 288}},     {30, 1620, {720, 576}},    {31, 3600, {1280, 720}},
    {32, 5120, {1280, 1024}},  {40, 8192, {1920, 1080}},  {41, 8192, {1920, 1080}},
    {42, 8704, {1920, 1080}},  {50, 22080, {3680, 1536}}, {51, 36864, {4096, 2160}},
    {52, 36864, {4096, 2160}},
};

const LevelLimits* limitsFor(int32_t level) {
    for (const LevelLimits& entry : kLevels)
        if (entry.level == level)
            return &entry;
    return nullptr;
}

}  // namespace

int32_t ZH264MaxFrameMacroblocks(int32_t levelNumber) {
    const LevelLimits* limits = limitsFor(levelNumber);
    return limits ? limits->macroblocks : 0;
}

ZH264Resolution ZH264MaxResolution(int32_t levelNumber) {
    const LevelLimits* limits = limitsFor(levelNumber);
    return limits ? limits->resolution : ZH264Resolution{};
}
