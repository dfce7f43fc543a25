// ZFirewallPolicyRegistry: reads the firewall's on/off state per network
// profile from the rule store the firewall ruler keeps in the machine
// registry (FirewallPolicy\DomainProfile, StandardProfile, PublicProfile:
// EnableFirewall, a DWORD). A store without the policy key has no firewall
// policy to read.
//
// Any thread; nothing is kept between calls.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZResult.h"

// The profile types, numbered as the platform numbers them.
inline constexpr int32_t kZFirewallPolicyProfileDomain = 1;
inline constexpr int32_t kZFirewallPolicyProfilePrivate = 2;
inline constexpr int32_t kZFirewallPolicyProfilePublic = 4;

class ZFirewallPolicyRegistry {
public:
    // kZOK when the store holds a firewall policy; the registry's failure
    // (kZErrFileNotFound when there is none) otherwise.
    static ZResult open();
    // The firewall state of one profile type. kZErrFileNotFound when the
    // profile has no state, kZErrFileIO when the state is not a DWORD,
    // kZErrInvalidArguments for an unknown profile type.
    static ZResult isProfileEnabled(int32_t profileType, bool& out);
};
