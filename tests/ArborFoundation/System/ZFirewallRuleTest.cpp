#include "ArborFoundation/System/ZFirewallRule.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZTestStrings.h"

namespace {

ZRef<ZArray> star() { return ZArray::arrayWithObject(ZString::constant("*").get()); }

TEST(ZFirewallRuleTest, SettersGettersAndDefaults) {
    ZRef<ZFirewallRule> rule = ZFirewallRule::rule();
    EXPECT_EQ(rule->name(), nullptr);
    EXPECT_FALSE(rule->isEnabled());
    EXPECT_EQ(rule->protocol(), kZFirewallProtocolNotSet);
    EXPECT_EQ(rule->profiles(), 0);
    EXPECT_EQ(rule->localPorts(), nullptr);

    rule->setName(ZString::constant("Telvane TCP").get());
    rule->setProtocol(kZFirewallProtocolTCP);
    rule->setEnabled(true);
    rule->setLocalPorts(star().get());
    EXPECT_EQ(ZTestText(rule->name()), "Telvane TCP");
    EXPECT_EQ(rule->protocol(), 6);
    EXPECT_TRUE(rule->isEnabled());
    EXPECT_EQ(rule->localPorts()->count(), 1u);

    // A null value removes the key; a value of another kind reads as absent.
    rule->setName(nullptr);
    EXPECT_EQ(rule->name(), nullptr);
    rule->setLocalPorts(nullptr);
    EXPECT_EQ(rule->localPorts(), nullptr);
    EXPECT_NE(ZTestText(rule->description()).find("kFirewallRuleProtocol"), std::string::npos);
}

TEST(ZFirewallRuleTest, AbsentPortsAndAddressesEqualTheWildcard) {
    auto base = [] {
        ZRef<ZFirewallRule> rule = ZFirewallRule::rule();
        rule->setName(ZString::constant("Telvane").get());
        rule->setProtocol(kZFirewallProtocolUDP);
        return rule;
    };
    ZRef<ZArray> port80 = ZArray::arrayWithObject(ZNumber::numberWithInt(80).get());
    struct Case {
        const char* what;
        void (*change)(ZFirewallRule&, const ZArray* star, const ZArray* port80);
        bool isEqual;
    };
    const Case cases[] = {
        {"same", [](ZFirewallRule&, const ZArray*, const ZArray*) {}, true},
        {"remote ports *", [](ZFirewallRule& r, const ZArray* s, const ZArray*) { r.setRemotePorts(s); }, true},
        {"local addresses *", [](ZFirewallRule& r, const ZArray* s, const ZArray*) { r.setLocalAddresses(s); }, true},
        {"remote ports 80", [](ZFirewallRule& r, const ZArray*, const ZArray* p) { r.setRemotePorts(p); }, false},
        {"protocol", [](ZFirewallRule& r, const ZArray*, const ZArray*) { r.setProtocol(6); }, false},
        {"enabled only here", [](ZFirewallRule& r, const ZArray*, const ZArray*) { r.setEnabled(false); }, false},
        // The wildcard counts only for ports and addresses.
        {"description absent elsewhere",
         [](ZFirewallRule& r, const ZArray*, const ZArray*) { r.setRuleDescription(ZString::constant("*").get()); },
         false},
    };
    for (const Case& c : cases) {
        ZRef<ZFirewallRule> plain = base();
        ZRef<ZFirewallRule> changed = base();
        c.change(*changed, star().get(), port80.get());
        EXPECT_EQ(plain->isEqual(changed.get()), c.isEqual) << c.what;
        EXPECT_EQ(changed->isEqual(plain.get()), c.isEqual) << c.what;
    }
    EXPECT_FALSE(base()->isEqual(ZString::constant("Telvane").get()));
}

}  // namespace
