#include "Platform/Firewall/ZFirewallPolicyRegistry.h"

#include <cstring>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/Registry/ZRegistryKey.h"

namespace {

constexpr char kPolicyPath[] = "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy";

}  // namespace

ZResult ZFirewallPolicyRegistry::open() {
    ZRef<ZRegistryKey> key;
    return ZRegistryKey::openKey(ZRegistryHive::localMachine, ZString::constant(kPolicyPath).get(), key);
}

ZResult ZFirewallPolicyRegistry::isProfileEnabled(int32_t profileType, bool& out) {
    const char* profile = profileType == kZFirewallPolicyProfileDomain    ? "DomainProfile"
                          : profileType == kZFirewallPolicyProfilePrivate ? "StandardProfile"
                          : profileType == kZFirewallPolicyProfilePublic  ? "PublicProfile"
                                                                          : nullptr;
    if (!profile)
        return kZErrInvalidArguments;
    ZRef<ZRegistryKey> key;
    ZRef<ZString> path = ZString::stringWithFormat("%s\\%s", kPolicyPath, profile);
    if (!path)
        return kZErrFail;
    if (ZResult opened = ZRegistryKey::openKey(ZRegistryHive::localMachine, path.get(), key); opened.failed())
        return opened;
    ZRegistryValueType type = kZRegistryTypeNone;
    ZRef<ZData> data;
    if (ZResult queried = key->queryValue(ZString::constant("EnableFirewall").get(), &type, &data); queried.failed())
        return queried;
    uint32_t value = 0;
    // The state is one 32-bit number; anything else is a damaged store.
    if (type != kZRegistryTypeDWord || !data || data->length() != sizeof value)
        return kZErrFileIO;
    data->getBytes(&value, sizeof value);
    out = value != 0;
    return kZOK;
}
