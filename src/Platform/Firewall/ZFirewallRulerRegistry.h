// ZFirewallRulerRegistry: the firewall ruler over a rule store kept in the
// machine registry, the stand-in for the system firewall's policy. Nothing
// filters packets by it; it records what was asked and answers as the
// firewall would.
//
// Store, under HKEY_LOCAL_MACHINE, key
// SYSTEM\CurrentControlSet\Services\SharedAccess\Parameters\FirewallPolicy:
// - FirewallRules: one multi-string value per rule, its items "Property=text"
//   with the platform's property names and values (Name, Description,
//   Grouping, ApplicationName, ServiceName, Protocol, LocalPorts,
//   RemotePorts, LocalAddresses, RemoteAddresses, InterfaceTypes, Profiles,
//   Direction, Action, Enabled). A property left out reads as the platform's
//   default: protocol 256 (any), ports and addresses "*", interface types
//   "All", profiles all, direction in, action allow, not enabled.
// - DomainProfile, StandardProfile, PublicProfile: EnableFirewall (DWORD).
// An entry that is not of that form makes the store damaged: the operation
// that meets it logs it and fails.
//
// Registered as the implementation of "ZFirewallRuler", made anew per use.
#pragma once

#include <cstdint>

#include "ArborFoundation/System/ZFirewallRuler.h"

class ZFirewallRulerRegistry : public ZFirewallRuler {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    ZResult addRule(const ZFirewallRule* rule) override;
    ZResult removeRule(const ZFirewallRule* rule) override;
    ZRef<ZArray> rules() override;
    ZResult setProfileEnabled(int32_t profile, bool isEnabled) override;
    bool isRuleGroupEnabled(const ZString* group, int32_t profiles, bool* isUsable) override;
    ZResult setRuleGroupEnabled(const ZString* group, int32_t profiles, bool isEnabled) override;
    int32_t currentProfiles() override;

    // Conversions between rule values and the platform's.
    static int32_t netFwProtocolFromRuleProtocol(int32_t protocol);
    static int32_t netFwProfilesFromRuleProfiles(int32_t profiles);
    static int32_t ruleProfilesFromNetFwProfiles(int32_t profiles);
    static int32_t netFwDirectionFromRuleDirection(int32_t direction);
    static int32_t ruleDirectionFromNetFwDirection(int32_t direction);
    static int32_t netFwActionFromRuleAction(int32_t action);
    static int32_t ruleActionFromNetFwAction(int32_t action);
    // "All" for 14, else the set bits' names joined by ","; null for none.
    static ZRef<ZString> interfaceTypesText(int32_t types);
    static int32_t interfaceTypesFromText(const ZString* text);
    // Items as text ("%d" for numbers) joined by ","; null when an item is
    // neither a number nor a string.
    static ZRef<ZString> listText(const ZArray* items);
    // Split at ","; with numbers, items above 0 become ZNumbers.
    static ZRef<ZArray> listFromText(const ZString* text, bool withNumbers);

protected:
    ZFirewallRulerRegistry() = default;
    ~ZFirewallRulerRegistry() override = default;
};
