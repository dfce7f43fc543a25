#include "ArborMedia/Media/ZMediaTypeConverter.h"

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborMedia/Media/ZMediaType.h"

namespace {

constexpr char kLogTag[] = "ZMediaTypeConverter";
constexpr int32_t kDebugLevel = kZLogDebug;

}  // namespace

ZRef<ZMutableMediaType> ZMediaTypeConverter::mediaTypeFromWaveFormat(const ZWaveFormat& format) {
    int32_t subtype;
    switch (format.formatTag) {
    case kZWaveFormatPCM:
        subtype = kZMediaTypePCM;
        break;
    case kZWaveFormatMPEG4AAC:
        ZLog(kLogTag, nullptr, kDebugLevel, "ZWAVE_FORMAT_MPEG4_AAC");
        subtype = kZMediaTypeMP4A;
        break;
    case kZWaveFormatMPEGLayer3:
        ZLog(kLogTag, nullptr, kDebugLevel, "ZWAVE_FORMAT_MPEGLAYER3");
        return nullptr;
    case kZWaveFormatExtensible:
        ZLog(kLogTag, nullptr, kDebugLevel, "ZWAVE_FORMAT_EXTENSIBLE");
        return nullptr;
    default:
        return nullptr;
    }
    ZRef<ZMutableMediaType> type = ZMutableMediaType::audioType(subtype);
    if (!type)
        return nullptr;
    const std::pair<int32_t, int64_t> keys[] = {
        {kZMediaTypeSampleRate, format.samplesPerSecond},   {kZMediaTypeChannels, format.channels},
        {kZMediaTypeDepthBits, format.bitsPerSample},       {kZMediaTypeAvgBytesPerSec, format.averageBytesPerSecond},
        {kZMediaTypeBlockAlign, format.blockAlign},
    };
    for (auto [key, value] : keys) {
        // Stored as 32-bit integers, as the record's readers expect.
        if (type->setIntForKey(key, static_cast<int32_t>(value)).failed())
            return nullptr;
    }
    return type;
}
