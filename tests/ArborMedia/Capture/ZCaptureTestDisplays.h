// A display manager over fixed monitors (no system behind it), for the
// capture tests: the capture threads read the bounding rectangle from it and
// the polled source looks displays up in it.
#pragma once

#include <mutex>
#include <vector>

#include "ArborMedia/Displays/TLDisplayConfig.h"
#include "ArborMedia/Displays/TLDisplayManager.h"
#include "ArborMedia/Displays/TLDisplayMode.h"

class ZFixedDisplayManager : public TLDisplayManager {
public:
    // Each monitor is a display id and its physical rectangle.
    static ZRef<TLDisplayManager> make(const std::vector<TLMonitorDescription>& monitors) {
        ZRef<ZFixedDisplayManager> manager(new ZFixedDisplayManager());
        ZRef<TLDisplayConfig> config = TLDisplayConfig::config();
        config->fillWithMonitors(monitors);
        manager->setCurrentConfig(config);
        return ZRef<TLDisplayManager>(manager.get());
    }

    void startListening() override {}
    void stopListening() override {}
    ZResult applyMode(uint32_t, const TLDisplayMode*) override { return kZErrFail; }

private:
    ZFixedDisplayManager() = default;
};
