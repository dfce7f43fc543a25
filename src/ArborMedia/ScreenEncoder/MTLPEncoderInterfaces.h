// The interfaces through which the video server steers the screen encoders,
// each found with conformsTo. An encoder that answers none of them is driven
// through the media-transform interfaces alone.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZMediaSample;

class MTLPEncoderFrameInfo : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // Some part of the picture still waits to be sent or refined.
    virtual bool hasPendingTiles() = 0;
};

class MTLPEncoderQualityMode : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // 1 for quality mode, 0 otherwise.
    virtual void setQualityMode(int32_t mode) = 0;
};

class MTLPEncoderOpenCL : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // The media subtype the capture source is to deliver.
    virtual int32_t preferredInputSubtype() = 0;
    virtual bool isOpenCLAvailable() = 0;
    virtual bool shouldUseOpenCL() = 0;
    virtual void setShouldUseOpenCL(bool shouldUse) = 0;
    // The capture source's adapter information, or null.
    virtual void setAdapterInfo(MObject* adapterInfo) = 0;
};

class MTLPEncoderExtOutput : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // The next encoded sample or null; outEndOfFrame tells whether it ends a
    // frame.
    virtual ZRef<ZMediaSample> readSample(bool* outEndOfFrame) = 0;
};
