// ZUpdatesReportLinux: the pending-updates area of the inventory report. One
// dictionary with three counts: software updates that would be installed
// (each package apt's simulated upgrade installs), optional ones (none: apt
// offers no browse-only updates) and driver updates (none: drivers come as
// packages like any other). The required count is left out when apt's
// output is not what a simulation prints; null when apt cannot be run or
// fails.
#pragma once

#include <string>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/Reports/MReport.h"

class ZUpdatesReportLinux : public ZObject, public ZUpdatesReport {
    Z_DECLARE_CLASS();

public:
    // A report on the system's apt tree (registered creator).
    static ZRef<ZObject> create();
    // A report on the apt tree at the folder ("" the system's own).
    static ZRef<ZUpdatesReportLinux> createWithAptRoot(const std::string& aptRoot);
    void* conformsTo(ZClassName name) override;

    ZRef<ZObject> report() override;

protected:
    ZUpdatesReportLinux() = default;
    ~ZUpdatesReportLinux() override = default;

private:
    std::string m_aptRoot;  // apt's Dir option; "" for none
};
