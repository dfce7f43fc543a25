// ZMFHelpers: operations over media-runtime transforms shared by the
// H.264 and AAC encoders: attribute and codec-property access, media-type
// search, output-sample creation, the asynchronous and low-latency queries,
// and the profile and level mappings. Results are kZOK or a negative code;
// every log line is at debug level under "MFHelpers".
//
// Any thread; no state.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborMedia/MediaRuntime/ZMFRuntimeTypes.h"

class ZMFApiLoader;
class ZMFAttributes;
class ZMFSample;
class ZMFTransform;
using ZMFMediaType = ZMFAttributes;

class ZMFHelpers {
public:
    // The transform's attribute as a 32-bit integer; kZErrFail when absent.
    static ZResult getUINT32(ZMFTransform* transform, const ZMFGuid& key, uint32_t* out);
    static ZResult setUINT32(ZMFTransform* transform, const ZMFGuid& key, uint32_t value);
    // kZOK; kZErrNotFound for a supported property without a current value;
    // kZErrFail otherwise.
    static ZResult getCodecAPIValue(ZMFTransform* transform, const ZMFGuid& api, ZMFVariant* out);
    // kZOK; kZErrNotImplemented when the transform does not support the
    // property (SetValue is not called); kZErrFail otherwise.
    static ZResult setCodecAPIValue(ZMFTransform* transform, const ZMFGuid& api, const ZMFVariant& value);
    // The first available type of that major type and subtype, or null.
    static ZRef<ZMFMediaType> findOutputType(ZMFTransform* transform, const ZMFGuid& major, const ZMFGuid& subtype);
    static ZRef<ZMFMediaType> findInputType(ZMFTransform* transform, const ZMFGuid& major, const ZMFGuid& subtype);
    // A sample with one buffer of output stream 0's minimum size (aligned
    // when the stream names an alignment), or null.
    static ZRef<ZMFSample> createOutputSample(ZMFApiLoader* loader, ZMFTransform* transform);
    // outIsAsync is written only when the read succeeded.
    static ZResult isAsync(ZMFTransform* transform, bool viaCodecAPI, bool* outIsAsync);
    static ZResult lowLatency(ZMFTransform* transform, bool viaCodecAPI, bool* outIsOn);
    static ZResult setLowLatency(ZMFTransform* transform, bool viaCodecAPI, bool isOn);

    // 2 → 77, 3 → 88, 4 → 100, anything else → 66.
    static uint32_t mpeg2Profile(int32_t profile);
    // The levels the format names stay; anything else → 0xFFFFFFFF.
    static uint32_t mpeg2Level(int32_t level);
    // 0 for interlaced, 2 (progressive) otherwise.
    static uint32_t interlaceMode(bool isInterlaced);

private:
    static ZRef<ZMFMediaType> findMediaType(ZMFTransform* transform, const ZMFGuid& major, const ZMFGuid& subtype,
                                            bool isOutput);
};
