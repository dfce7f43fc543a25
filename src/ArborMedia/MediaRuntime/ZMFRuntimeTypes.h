// The vocabulary of the in-process media runtime: result codes, identifiers,
// codec-property values and the messages and events of a transform. The
// numeric result codes are those callers test for by value; every identifier
// without a value of its own elsewhere is this runtime's own constant.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

// An HRESULT-like code: negative failure, 0 success, 1 "false".
using ZMFStatus = int32_t;

inline constexpr ZMFStatus kZMFOK = 0;
inline constexpr ZMFStatus kZMFFalse = 1;
inline constexpr ZMFStatus kZMFFail = static_cast<int32_t>(0x80004005u);
inline constexpr ZMFStatus kZMFNotImplemented = static_cast<int32_t>(0x80004001u);
inline constexpr ZMFStatus kZMFInvalidArgument = static_cast<int32_t>(0x80070057u);
inline constexpr ZMFStatus kZMFNotAccepting = static_cast<int32_t>(0xC00D36B5u);
inline constexpr ZMFStatus kZMFNeedMoreInput = static_cast<int32_t>(0xC00D6D72u);
inline constexpr ZMFStatus kZMFStreamChange = static_cast<int32_t>(0xC00D6D61u);
inline constexpr ZMFStatus kZMFAttributeNotFound = static_cast<int32_t>(0xC00D36E6u);
inline constexpr ZMFStatus kZMFNoMoreTypes = static_cast<int32_t>(0xC00D36B9u);
inline constexpr ZMFStatus kZMFTypeNotSet = static_cast<int32_t>(0xC00D6D60u);
inline constexpr ZMFStatus kZMFInvalidType = static_cast<int32_t>(0xC00D36B4u);
inline constexpr ZMFStatus kZMFShutdown = static_cast<int32_t>(0xC00D3E85u);
inline constexpr ZMFStatus kZMFNoEvents = static_cast<int32_t>(0xC00D3E80u);
inline constexpr ZMFStatus kZMFNoCurrentValue = static_cast<int32_t>(0x80040314u);

inline constexpr bool ZMFFailed(ZMFStatus status) { return status < 0; }

// A 128-bit identifier in the registry layout.
struct ZMFGuid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};

    bool isZero() const { return *this == ZMFGuid{}; }
    friend bool operator==(const ZMFGuid&, const ZMFGuid&) = default;
    friend auto operator<=>(const ZMFGuid&, const ZMFGuid&) = default;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case.
std::string ZMFGuidString(const ZMFGuid& guid);

// The runtime's own identifiers: one family, told apart by the low word.
constexpr ZMFGuid ZMFOwnGuid(uint16_t n) {
    return ZMFGuid{0x54564D46u, 0x4D52u, n, {0x9A, 0x11, 0x52, 0x54, 0x49, 0x4D, 0x45, 0x21}};
}

// Vendor transforms by class id, and the system's own encoder.
inline constexpr ZMFGuid kZMFIntelH264Clsid{0x4BE8D3C0, 0x0515, 0x4A37, {0xAD, 0x55, 0xE4, 0xBA, 0xE1, 0x9A, 0xF4, 0x71}};
inline constexpr ZMFGuid kZMFNVidiaH264Clsid{0x60F44560, 0x5A20, 0x4857, {0xBF, 0xEF, 0xD2, 0x97, 0x73, 0xCB, 0x80, 0x40}};
inline constexpr ZMFGuid kZMFAMDH264Clsid{0xADC9BC80, 0x0F41, 0x46C6, {0xAB, 0x75, 0xD6, 0x93, 0xD7, 0x93, 0x59, 0x7D}};
inline constexpr ZMFGuid kZMFMSH264Clsid{0x6CA50344, 0x051A, 0x4DED, {0x97, 0x79, 0xA4, 0x33, 0x05, 0x16, 0x5E, 0x35}};
inline constexpr ZMFGuid kZMFAACEncoderClsid = ZMFOwnGuid(0x0A01);

// Categories, major types and subtypes.
inline constexpr ZMFGuid kZMFCategoryVideoEncoder = ZMFOwnGuid(0x0101);
inline constexpr ZMFGuid kZMFMajorVideo = ZMFOwnGuid(0x0201);
inline constexpr ZMFGuid kZMFMajorAudio = ZMFOwnGuid(0x0202);
inline constexpr ZMFGuid kZMFSubtypeNV12 = ZMFOwnGuid(0x0301);
inline constexpr ZMFGuid kZMFSubtypeH264 = ZMFOwnGuid(0x0302);
inline constexpr ZMFGuid kZMFSubtypePCM = ZMFOwnGuid(0x0303);
inline constexpr ZMFGuid kZMFSubtypeAAC = ZMFOwnGuid(0x0304);

// Attribute keys (media types, samples, transforms and activation objects).
inline constexpr ZMFGuid kZMFMajorTypeKey = ZMFOwnGuid(0x1001);
inline constexpr ZMFGuid kZMFSubtypeKey = ZMFOwnGuid(0x1002);
inline constexpr ZMFGuid kZMFFrameSizeKey = ZMFOwnGuid(0x1003);       // UINT64 width << 32 | height
inline constexpr ZMFGuid kZMFFrameRateKey = ZMFOwnGuid(0x1004);       // UINT64 numerator << 32 | denominator
inline constexpr ZMFGuid kZMFPixelAspectKey = ZMFOwnGuid(0x1005);     // UINT64
inline constexpr ZMFGuid kZMFAvgBitrateKey = ZMFOwnGuid(0x1006);
inline constexpr ZMFGuid kZMFInterlaceModeKey = ZMFOwnGuid(0x1007);
inline constexpr ZMFGuid kZMFAllSamplesIndependentKey = ZMFOwnGuid(0x1008);
inline constexpr ZMFGuid kZMFProfileKey = ZMFOwnGuid(0x1009);
inline constexpr ZMFGuid kZMFLevelKey = ZMFOwnGuid(0x100A);
inline constexpr ZMFGuid kZMFDefaultStrideKey = ZMFOwnGuid(0x100B);
inline constexpr ZMFGuid kZMFSequenceHeaderKey = ZMFOwnGuid(0x100C);  // blob
inline constexpr ZMFGuid kZMFAudioBitsKey = ZMFOwnGuid(0x1011);
inline constexpr ZMFGuid kZMFAudioRateKey = ZMFOwnGuid(0x1012);
inline constexpr ZMFGuid kZMFAudioChannelsKey = ZMFOwnGuid(0x1013);
inline constexpr ZMFGuid kZMFAudioBlockAlignKey = ZMFOwnGuid(0x1014);
inline constexpr ZMFGuid kZMFAudioAvgBytesKey = ZMFOwnGuid(0x1015);
inline constexpr ZMFGuid kZMFFixedSizeSamplesKey = ZMFOwnGuid(0x1016);
inline constexpr ZMFGuid kZMFUserDataKey = ZMFOwnGuid(0x1017);        // blob
inline constexpr ZMFGuid kZMFDiscontinuityKey = ZMFOwnGuid(0x1021);   // sample attribute
inline constexpr ZMFGuid kZMFTransformAsyncKey = ZMFOwnGuid(0x1031);
inline constexpr ZMFGuid kZMFTransformAsyncUnlockKey = ZMFOwnGuid(0x1032);
inline constexpr ZMFGuid kZMFD3D11AwareKey = ZMFOwnGuid(0x1033);
inline constexpr ZMFGuid kZMFFriendlyNameKey = ZMFOwnGuid(0x1041);    // string
inline constexpr ZMFGuid kZMFTransformFlagsKey = ZMFOwnGuid(0x1042);
inline constexpr ZMFGuid kZMFTransformClsidKey = ZMFOwnGuid(0x1043);  // GUID

// Codec properties.
inline constexpr ZMFGuid kZMFCodecBPictureCount = ZMFOwnGuid(0x2001);
inline constexpr ZMFGuid kZMFCodecQualityVsSpeed = ZMFOwnGuid(0x2002);
inline constexpr ZMFGuid kZMFCodecLowLatency = ZMFOwnGuid(0x2003);
inline constexpr ZMFGuid kZMFCodecCABAC = ZMFOwnGuid(0x2004);
inline constexpr ZMFGuid kZMFCodecCommonQuality = ZMFOwnGuid(0x2005);
inline constexpr ZMFGuid kZMFCodecEncodeQP = ZMFOwnGuid(0x2006);
inline constexpr ZMFGuid kZMFCodecRateControlMode = ZMFOwnGuid(0x2007);
inline constexpr ZMFGuid kZMFCodecMeanBitrate = ZMFOwnGuid(0x2008);
inline constexpr ZMFGuid kZMFCodecGOPSize = ZMFOwnGuid(0x2009);
inline constexpr ZMFGuid kZMFCodecForceKeyFrame = ZMFOwnGuid(0x200A);

// Enumeration flags.
enum : uint32_t {
    kZMFEnumSync = 0x01,
    kZMFEnumAsync = 0x02,
    kZMFEnumHardware = 0x04,
    kZMFEnumLocal = 0x10,
    kZMFEnumSortAndFilter = 0x40,
};

// Output stream flags and output buffer status bits.
enum : uint32_t {
    kZMFStreamProvidesSamples = 0x100,
    kZMFStreamCanProvideSamples = 0x200,
    kZMFOutputIncomplete = 0x1000000,
    kZMFOutputNoSample = 0x300,
};

// Transform messages.
enum class ZMFMessage : uint32_t {
    kSetD3DManager,
    kBeginStreaming,
    kStartOfStream,
    kEndOfStream,
    kEndStreaming,
};

// Event types.
enum : uint32_t {
    kZMFEventError = 1,
    kZMFEventNonFatalError = 3,
    kZMFEventNeedInput = 601,
    kZMFEventHaveOutput = 602,
};

// A codec-property value.
struct ZMFVariant {
    enum class Kind : uint8_t { kEmpty, kUInt32, kUInt64, kBool };
    Kind kind = Kind::kEmpty;
    uint64_t value = 0;

    static ZMFVariant uint32(uint32_t v) { return ZMFVariant{Kind::kUInt32, v}; }
    static ZMFVariant uint64(uint64_t v) { return ZMFVariant{Kind::kUInt64, v}; }
    // A boolean as the platform writes it: all bits set for true.
    static ZMFVariant boolean(bool v) { return ZMFVariant{Kind::kBool, v ? 0xFFFFu : 0u}; }
    friend bool operator==(const ZMFVariant&, const ZMFVariant&) = default;
};

struct ZMFOutputStreamInfo {
    uint32_t flags = 0;
    uint32_t size = 0;
    uint32_t alignment = 0;
};
