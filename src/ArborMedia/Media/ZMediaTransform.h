// ZMediaTransform: the base of every encoder, decoder and filter. A transform
// is given a source type (MMediaDest), fed samples, and offers output types
// and output samples (MMediaSourcePull). Implementations are found through
// the class registry under "ZVideoEncoder", "ZAudioEncoder", "ZAudioDecoder"
// or "ZVideoDecoder" (ZVideoDecoder's own name) and answer that name in
// conformsTo before the base's.
//
// Operations a transform does not support answer kZErrNotImplemented; a
// source or output type it cannot take answers kZErrFail.
//
// Threads: the base takes no lock; each implementation guards its own state.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZArray;
class ZMediaSample;
class ZMediaType;
class ZString;

// Option bits of writeSample.
enum : uint64_t {
    kZMediaWriteKeyFrame = 1,  // make this frame a key frame
};

// The sink side.
class MMediaDest : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // Checks and adopts the source format.
    virtual ZResult setSourceType(ZMediaType* type) = 0;
    // One input unit; options are the kZMediaWrite bits.
    virtual ZResult writeSample(ZMediaSample* sample, uint64_t options) = 0;
};

// The pulled source side.
class MMediaSourcePull : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // The next output sample, removed from the transform, or null.
    virtual ZRef<ZMediaSample> readSample() = 0;
    // The types the transform can produce for the current source.
    virtual ZRef<ZArray> outputTypes() = 0;
    // The chosen output type, or null.
    virtual ZRef<ZMediaType> outputType() = 0;
    // kZOK when accepted; kZErrFail for a subtype it cannot produce.
    virtual ZResult setOutputType(ZMediaType* type) = 0;
};

class ZMediaTransform : public ZObject, public MMediaDest, public MMediaSourcePull {
    Z_DECLARE_CLASS();

public:
    // Registry interface names of the implementations.
    struct VideoEncoder {
        Z_DECLARE_CLASS_NAME();
    };
    struct AudioEncoder {
        Z_DECLARE_CLASS_NAME();
    };
    struct AudioDecoder {
        Z_DECLARE_CLASS_NAME();
    };

    // Every transform of the system answers kZErrNotImplemented.
    virtual ZResult optionalRequest();
    // A short name such as "h264 sw", or null.
    virtual ZRef<ZString> codecName() const;

    // The first output type of the major type (skipping entries that are not
    // media types), retained, or null.
    static ZRef<ZMediaType> firstAudioOutputType(MMediaSourcePull* source);
    static ZRef<ZMediaType> firstVideoOutputType(MMediaSourcePull* source);

    void* conformsTo(ZClassName name) override;

protected:
    ZMediaTransform();
    ~ZMediaTransform() override;
};
