// ZVideoOut: the base of video sinks. Its MVideoOut interface answers to
// "MMediaDest" too; subclasses supply setSourceType and writeSample and guard
// their state with m_lock.
#pragma once

#include <mutex>

#include "ArborMedia/Media/ZMediaTransform.h"

class MVideoOut : public MMediaDest {
public:
    Z_DECLARE_CLASS_NAME();
};

class ZVideoOut : public ZObject, public MVideoOut {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override;

protected:
    ZVideoOut();
    ~ZVideoOut() override;

    std::mutex m_lock;  // guards the subclass's state
};
