// MVideoInMouseEvents: a capture source that watches the cursor itself
// hands out its own cursor monitor; the video server then uses that one
// instead of the registry's.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class MMouseEventsMonitor;

class MVideoInMouseEvents : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // The source's monitor (retained), or null.
    virtual ZRef<MMouseEventsMonitor> mouseEventsMonitor() = 0;

protected:
    ~MVideoInMouseEvents() override = default;
};
