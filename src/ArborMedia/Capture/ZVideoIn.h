// ZVideoIn: the base of every screen capture source. The video server
// creates a source through the class registry (implementations of
// "ZVideoIn", lowest priority first), picks an output type, starts it and
// pulls media samples from it with readSample.
//
// Three listener lists, performed by the sources that use them:
// sample-ready (source), state (source) and failure (source, int32 code,
// ZString text). Users append their selectors right after creating a source
// and remove them by target when they stop.
//
// Threads: the operations come from the video server's thread; each source
// serialises its own state. Listeners must not assume which thread calls
// them.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

class ZArray;
class ZMediaSample;
class ZMediaType;
class ZString;

class ZVideoIn : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }

    void* conformsTo(ZClassName name) override;

    // A new array of the ZMediaType objects the source can produce.
    virtual ZRef<ZArray> outputTypes() = 0;
    // kZOK when the source accepted the subtype; kZErrFail, with the current
    // type unchanged, for a subtype it does not offer or a null type.
    virtual ZResult setOutputType(ZMediaType* type) = 0;
    // The current type, or null before setOutputType.
    virtual ZRef<ZMediaType> outputType() = 0;
    // 1 starts capture, 0 stops it.
    virtual ZResult setPlayState(int32_t state) = 0;
    // The technique in use, for logs and statistics.
    virtual ZRef<ZString> methodName() = 0;
    // kZOK with a sample: a new frame; kZOK without one: nothing new;
    // negative: the source has failed. flag is set to 1.
    virtual ZResult readSample(ZRef<ZMediaSample>& sample, uint8_t& flag) = 0;
    // True for a source that performs its sample-ready listeners for every
    // new sample and its failure listeners for every failure, so a reader
    // may wait for them instead of asking again and again; false (the
    // default) for one that must be asked.
    virtual bool announcesSamples() const { return false; }

    ZCallbackList& sampleReadyListeners() { return m_sampleReadyListeners; }
    ZCallbackList& stateListeners() { return m_stateListeners; }
    ZCallbackList& failureListeners() { return m_failureListeners; }

protected:
    ZVideoIn() = default;
    ~ZVideoIn() override;

    ZCallbackList m_sampleReadyListeners;
    ZCallbackList m_stateListeners;
    ZCallbackList m_failureListeners;
};

// Display parameter flags of MVideoInScreenCapture::setDisplayParams.
enum : uint32_t {
    kZVideoInAttachRects = 1,
    kZVideoInAttachLatency = 4,
    kZVideoInGPUFrames = 8,
};
