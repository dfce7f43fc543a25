// ZAppNap: keeps the computer awake while activities are open. The shared
// instance from the class registry is the one to use; the first open
// activity asks the system to stay awake, closing the last one lets it sleep
// again.
//
// Any thread.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZString;

class ZAppNap : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The shared instance, or null when none is registered.
    static ZRef<ZAppNap> sharedAppNap();

    void* conformsTo(ZClassName name) override;

    // Opens one activity; reason says why (may be null).
    virtual void beginActivity(const ZString* reason) = 0;
    // Closes one activity; without an open one nothing happens.
    virtual void endActivity() = 0;

protected:
    ZAppNap() = default;
    ~ZAppNap() override = default;
};
