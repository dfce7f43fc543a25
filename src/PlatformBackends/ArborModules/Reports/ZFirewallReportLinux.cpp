#include "PlatformBackends/ArborModules/Reports/ZFirewallReportLinux.h"

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Reports/ZReportHelpers.h"
#include "ArborModules/Reports/ZReportKeys.h"
#include "Platform/Firewall/ZFirewallPolicyRegistry.h"

Z_DEFINE_CLASS_NAME(ZFirewallReportLinux);
Z_REGISTER_IMPLEMENTATION(ZFirewallReportLinux, ZFirewallReport, &ZFirewallReportLinux::create, 1);

namespace {

constexpr char kTag[] = "ZFirewallReportWin32";

}  // namespace

ZRef<ZObject> ZFirewallReportLinux::create() { return ZRef<ZObject>(new ZFirewallReportLinux()); }

void* ZFirewallReportLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZFirewallReportLinux, ZObject, ZFirewallReport, MReport>(this, name);
}

ZRef<ZNumber> ZFirewallReportLinux::profileEnabled(int32_t profileType) {
    bool isEnabled = false;
    if (ZResult result = ZFirewallPolicyRegistry::isProfileEnabled(profileType, isEnabled); result.failed()) {
        ZLog(kTag, nullptr, kZLogWarn, "failed to check firewall profile state with error 0x%x.", result.code());
        return nullptr;
    }
    return ZNumber::numberWithBool(isEnabled);
}

ZRef<ZObject> ZFirewallReportLinux::report() {
    ZRef<ZMutableDictionary> result = ZMutableDictionary::dictionary();
    if (!result)
        return nullptr;
    ZReportSetValue(*result, ZString::constant(kZSystemReportFirewallUID).get(), kZReportUIDKey);
    if (ZResult opened = ZFirewallPolicyRegistry::open(); opened.failed()) {
        ZLog(kTag, nullptr, kZLogWarn, "failed to initialize firewall api with error 0x%x.", opened.code());
        return nullptr;
    }
    static constexpr struct {
        int32_t type;
        const char* key;
        const char* failure;
    } kProfiles[] = {
        {kZFirewallPolicyProfilePrivate, kZSystemReportFirewallEnabledPrivateProfile,
         "failed to check private profile state, error."},
        {kZFirewallPolicyProfilePublic, kZSystemReportFirewallEnabledPublicProfile,
         "failed to check public profile state, error."},
        {kZFirewallPolicyProfileDomain, kZSystemReportFirewallEnabledDomainProfile,
         "failed to check private domain state, error."},
    };
    for (const auto& profile : kProfiles) {
        ZRef<ZNumber> isEnabled = profileEnabled(profile.type);
        if (!isEnabled) {
            ZLog(kTag, nullptr, kZLogWarn, "%s", profile.failure);
            return nullptr;
        }
        ZReportSetValue(*result, isEnabled.get(), profile.key);
    }
    return result;
}
