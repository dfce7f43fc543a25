// ZFirewallReportLinux: the firewall area of the inventory report. One
// dictionary telling whether the firewall is on for the private, public and
// domain profiles, with the fixed "uid" "kZSystemReportFirewallUID". Null
// when there is no firewall policy or one profile's state cannot be read:
// there is no partial answer.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/Reports/MReport.h"

class ZNumber;

class ZFirewallReportLinux : public ZObject, public ZFirewallReport {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();
    void* conformsTo(ZClassName name) override;

    ZRef<ZObject> report() override;

    // The profile type's state as a boolean number, or null (logged).
    static ZRef<ZNumber> profileEnabled(int32_t profileType);

protected:
    ZFirewallReportLinux() = default;
    ~ZFirewallReportLinux() override = default;
};
