// ZFirewallRuler: applies firewall rules (ZFirewallRule) to the system's
// firewall, lists its rules, switches profiles and rule groups, and reports
// the current profiles. The back end is registered under "ZFirewallRuler";
// create() makes a new one per use. Operations answer kZOK or kZErrFail (the
// details go to the log), an empty list, false or 0. Used on the creating
// thread only.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZArray;
class ZFirewallRule;
class ZString;

class ZFirewallRuler : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }

    // A new ruler of the registered back end, or null.
    static ZRef<ZFirewallRuler> create();

    void* conformsTo(ZClassName name) override;

    // Adds the rule; it needs a name and a grouping.
    virtual ZResult addRule(const ZFirewallRule* rule) = 0;
    // Removes the rules with the rule's name.
    virtual ZResult removeRule(const ZFirewallRule* rule) = 0;
    // The system's rules as ZFirewallRule objects; empty on failure.
    virtual ZRef<ZArray> rules() = 0;
    // Switches the firewall of one profile (rule profile value) on or off.
    virtual ZResult setProfileEnabled(int32_t profile, bool isEnabled) = 0;
    // Whether the group's rules for the profiles are enabled; isUsable (when
    // given) says whether the answer is one state for the whole group.
    virtual bool isRuleGroupEnabled(const ZString* group, int32_t profiles, bool* isUsable) = 0;
    // Enables or disables the group's rules for the profiles. kZOK without a
    // change when they are in that state already; kZErrFail when their state
    // cannot be read or is mixed.
    virtual ZResult setRuleGroupEnabled(const ZString* group, int32_t profiles, bool isEnabled) = 0;
    // The current profiles as rule profile bits; 0 on failure.
    virtual int32_t currentProfiles() = 0;

protected:
    ZFirewallRuler() = default;
    ~ZFirewallRuler() override = default;
};
