// ZServiceUpdater: runs an installer the updater has downloaded. The shared
// instance from the class registry is the one to use.
//
// Any thread.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZString;

class ZServiceUpdater : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZServiceUpdater> sharedUpdater();

    void* conformsTo(ZClassName name) override;

    // Starts the installer at the path unless one is running already.
    virtual void requestUpdate(const ZString* installerPath) = 0;

protected:
    ZServiceUpdater() = default;
    ~ZServiceUpdater() override = default;
};
