// Something that can be asked to stop: threads, queues, streams.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class MCancellable : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    virtual void cancel() = 0;
};
