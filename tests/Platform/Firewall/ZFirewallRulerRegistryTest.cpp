#include "Platform/Firewall/ZFirewallRulerRegistry.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/System/ZFirewallRule.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Registry/ZRegistryKey.h"
#include "Platform/Registry/ZRegistryTestRoots.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZTestStrings.h"

namespace {

using Ruler = ZFirewallRulerRegistry;

constexpr const char kRulesPath[] =
    "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\FirewallRules";

ZRef<ZString> text(const char* utf8) { return ZString::stringWithUTF8String(utf8); }

// The rule the service's install writes for one protocol.
ZRef<ZFirewallRule> installRule(const char* name, int32_t protocol) {
    ZRef<ZFirewallRule> rule = ZFirewallRule::rule();
    rule->setName(text(name).get());
    rule->setGrouping(text("Telvane").get());
    rule->setAppName(text("/opt/telvane/bin/Warden").get());
    rule->setProtocol(protocol);
    rule->setProfiles(kZFirewallProfileAll);
    rule->setInterfaceTypes(kZFirewallInterfaceAll);
    rule->setDirection(kZFirewallDirectionIn);
    rule->setAction(kZFirewallActionAllow);
    rule->setEnabled(true);
    return rule;
}

// The raw multi-string entry the store holds under the value name.
std::u16string storedEntry(const char* valueName) {
    ZRef<ZRegistryKey> key;
    EXPECT_EQ(ZRegistryKey::openKey(ZRegistryHive::localMachine, text(kRulesPath).get(), key), kZOK);
    if (!key)
        return u"";
    ZRegistryValueType type = 0;
    ZRef<ZData> data;
    EXPECT_EQ(key->queryValue(text(valueName).get(), &type, &data), kZOK);
    EXPECT_EQ(type, kZRegistryTypeMultiString);
    if (!data)
        return u"";
    std::u16string units(data->length() / 2, u'\0');
    data->getBytes(units.data(), units.size() * 2);
    return units;
}

void writeEntry(const char* valueName, ZRegistryValueType type, const std::u16string& units) {
    ZRef<ZRegistryKey> key;
    ASSERT_EQ(ZRegistryKey::createKey(ZRegistryHive::localMachine, text(kRulesPath).get(), key), kZOK);
    ASSERT_EQ(key->setValue(text(valueName).get(), type, units.data(), units.size() * 2), kZOK);
}

TEST(ZFirewallRulerRegistryTest, Conversions) {
    const struct {
        int32_t rule, netFw;
    } profiles[] = {{0, 0}, {2, 1}, {4, 2}, {8, 4}, {6, 3}, {12, 6}, {14, 0x7FFFFFFF}};
    for (const auto& p : profiles) {
        EXPECT_EQ(Ruler::netFwProfilesFromRuleProfiles(p.rule), p.netFw) << p.rule;
        EXPECT_EQ(Ruler::ruleProfilesFromNetFwProfiles(p.netFw), p.rule) << p.rule;
    }
    EXPECT_EQ(Ruler::ruleProfilesFromNetFwProfiles(7), 14);  // every bit, not the "all" value

    const struct {
        int32_t rule, netFw;
    } actions[] = {{1, 0}, {2, 1}, {3, 2}, {0, 0}, {4, 0}};
    for (const auto& a : actions)
        EXPECT_EQ(Ruler::netFwActionFromRuleAction(a.rule), a.netFw) << a.rule;
    const struct {
        int32_t netFw, rule;
    } actionsBack[] = {{0, 1}, {1, 2}, {2, 3}, {3, -1}, {-1, -1}};
    for (const auto& a : actionsBack)
        EXPECT_EQ(Ruler::ruleActionFromNetFwAction(a.netFw), a.rule) << a.netFw;
    const struct {
        int32_t in, out;
    } directions[] = {{1, 1}, {2, 2}, {0, -1}, {3, -1}};
    for (const auto& d : directions) {
        EXPECT_EQ(Ruler::netFwDirectionFromRuleDirection(d.in), d.out) << d.in;
        EXPECT_EQ(Ruler::ruleDirectionFromNetFwDirection(d.in), d.out) << d.in;
    }
    EXPECT_EQ(Ruler::netFwProtocolFromRuleProtocol(17), 17);

    const struct {
        int32_t types;
        const char* text;
    } interfaces[] = {{14, "All"}, {6, "RemoteAccess,Wireless"}, {8, "Lan"}, {10, "RemoteAccess,Lan"}};
    for (const auto& i : interfaces) {
        EXPECT_EQ(ZTestText(Ruler::interfaceTypesText(i.types)), i.text);
        EXPECT_EQ(Ruler::interfaceTypesFromText(text(i.text).get()), i.types) << i.text;
    }
    EXPECT_EQ(Ruler::interfaceTypesText(0), nullptr);
    EXPECT_EQ(Ruler::interfaceTypesFromText(text("Lan,Bluetooth").get()), 8);
    EXPECT_EQ(Ruler::interfaceTypesFromText(text("Lan,All,Wireless").get()), 14);

    ZRef<ZArray> ports = ZArray::arrayWithObjects({ZNumber::numberWithInt(80).get(), ZNumber::numberWithInt(443).get()});
    EXPECT_EQ(ZTestText(Ruler::listText(ports.get())), "80,443");
    ZRef<ZArray> back = Ruler::listFromText(text("80,*,0,-3").get(), /*withNumbers=*/true);
    ASSERT_EQ(back->count(), 4u);
    EXPECT_EQ(ZConformsTo<ZNumber>(back->objectAtIndexUnretained(0))->intValue(), 80);
    EXPECT_EQ(ZTestTexts(back.get()), (std::vector<std::string>{"(null)", "*", "0", "-3"}));
}

TEST(ZFirewallRulerRegistryTest, AddListAndRemoveLikeTheInstall) {
    ZRegistryTestRoots roots;
    ZRef<ZFirewallRuler> ruler = ZFirewallRuler::create();
    ASSERT_TRUE(ruler);
    ASSERT_NE(ZConformsTo<ZFirewallRulerRegistry>(ruler.get()), nullptr);
    EXPECT_EQ(ruler->rules()->count(), 0u);

    ZRef<ZFirewallRule> tcp = installRule("Telvane TCP", kZFirewallProtocolTCP);
    ZRef<ZFirewallRule> udp = installRule("Telvane UDP", kZFirewallProtocolUDP);
    udp->setRemotePorts(ZArray::arrayWithObjects({ZNumber::numberWithInt(80).get(), text("*").get()}).get());
    ASSERT_EQ(ruler->addRule(tcp.get()), kZOK);
    ASSERT_EQ(ruler->addRule(udp.get()), kZOK);

    // What the store holds is in the platform's values.
    EXPECT_EQ(storedEntry("Rule-1"), std::u16string(u"Name=Telvane TCP\0Grouping=Telvane\0"
                                                    u"ApplicationName=/opt/telvane/bin/Warden\0Protocol=6\0"
                                                    u"InterfaceTypes=All\0Profiles=2147483647\0Direction=1\0"
                                                    u"Action=1\0Enabled=1\0\0",
                                                    156));

    // Read back, each equals the rule the install builds: the ports and
    // addresses it left out read as "*".
    ZRef<ZArray> listed = ruler->rules();
    ASSERT_EQ(listed->count(), 2u);
    ZFirewallRule* first = ZConformsTo<ZFirewallRule>(listed->objectAtIndexUnretained(0));
    ZFirewallRule* second = ZConformsTo<ZFirewallRule>(listed->objectAtIndexUnretained(1));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(ZTestTexts(first->localPorts().get()), (std::vector<std::string>{"*"}));
    EXPECT_TRUE(first->isEqual(tcp.get())) << ZTestText(first->description());
    EXPECT_TRUE(second->isEqual(udp.get())) << ZTestText(second->description());
    EXPECT_FALSE(first->isEqual(udp.get()));
    ZRef<ZArray> remote = second->remotePorts();
    ASSERT_EQ(remote->count(), 2u);
    EXPECT_EQ(ZConformsTo<ZNumber>(remote->objectAtIndexUnretained(0))->intValue(), 80);

    // A rule needs a name and a grouping; nothing is logged for that.
    ZRef<ZFirewallRule> ungrouped = installRule("Loose", 6);
    ungrouped->setGrouping(nullptr);
    ZDebugCapture capture;
    EXPECT_EQ(ruler->addRule(ungrouped.get()), kZErrFail);
    EXPECT_EQ(ruler->addRule(nullptr), kZErrFail);
    EXPECT_EQ(capture.text(), "");

    ASSERT_EQ(ruler->removeRule(tcp.get()), kZOK);
    listed = ruler->rules();
    ASSERT_EQ(listed->count(), 1u);
    EXPECT_TRUE(listed->objectAtIndexUnretained(0)->isEqual(udp.get()));
    EXPECT_EQ(ruler->removeRule(tcp.get()), kZOK);  // gone already
    ASSERT_EQ(ruler->removeRule(udp.get()), kZOK);
    EXPECT_EQ(ruler->rules()->count(), 0u);
}

TEST(ZFirewallRulerRegistryTest, RuleGroups) {
    ZRegistryTestRoots roots;
    ZRef<ZFirewallRuler> ruler = ZFirewallRuler::create();
    ZRef<ZFirewallRule> domainOnly = installRule("Domain", 6);
    domainOnly->setProfiles(kZFirewallProfileDomain);
    domainOnly->setEnabled(false);
    ZRef<ZFirewallRule> everywhere = installRule("Everywhere", 6);
    everywhere->setEnabled(false);
    ASSERT_EQ(ruler->addRule(domainOnly.get()), kZOK);
    ASSERT_EQ(ruler->addRule(everywhere.get()), kZOK);
    ZRef<ZString> group = text("Telvane");

    bool isUsable = false;
    EXPECT_FALSE(ruler->isRuleGroupEnabled(group.get(), kZFirewallProfileAll, &isUsable));
    EXPECT_TRUE(isUsable);
    // Enabling for the public profile touches only the rule that covers it.
    ASSERT_EQ(ruler->setRuleGroupEnabled(group.get(), kZFirewallProfilePublic, true), kZOK);
    EXPECT_TRUE(ruler->isRuleGroupEnabled(group.get(), kZFirewallProfilePublic, &isUsable));
    EXPECT_TRUE(isUsable);
    // For all profiles the group is now mixed: not usable, not changed.
    EXPECT_FALSE(ruler->isRuleGroupEnabled(group.get(), kZFirewallProfileAll, &isUsable));
    EXPECT_FALSE(isUsable);
    EXPECT_EQ(ruler->setRuleGroupEnabled(group.get(), kZFirewallProfileAll, false), kZErrFail);
    // The domain profile is mixed too: the domain-only rule is still off.
    EXPECT_EQ(ruler->setRuleGroupEnabled(group.get(), kZFirewallProfileDomain, true), kZErrFail);
    ASSERT_EQ(ruler->removeRule(domainOnly.get()), kZOK);
    EXPECT_TRUE(ruler->isRuleGroupEnabled(group.get(), kZFirewallProfileAll, nullptr));
    ASSERT_EQ(ruler->setRuleGroupEnabled(group.get(), kZFirewallProfileAll, true), kZOK);  // already so
    ASSERT_EQ(ruler->setRuleGroupEnabled(group.get(), kZFirewallProfileAll, false), kZOK);
    EXPECT_FALSE(ruler->isRuleGroupEnabled(group.get(), kZFirewallProfileAll, &isUsable));
    EXPECT_TRUE(isUsable);

    // A group without rules cannot be read: disabling it fails.
    EXPECT_EQ(ruler->setRuleGroupEnabled(text("Nobody").get(), kZFirewallProfileAll, false), kZErrFail);
    EXPECT_EQ(ruler->setRuleGroupEnabled(nullptr, kZFirewallProfileAll, false), kZErrFail);
    EXPECT_EQ(ruler->setRuleGroupEnabled(group.get(), 0, false), kZErrFail);

    EXPECT_EQ(ruler->setProfileEnabled(kZFirewallProfileAll, false), kZOK);
    ZRef<ZRegistryKey> key;
    ASSERT_EQ(ZRegistryKey::openKey(ZRegistryHive::localMachine,
                                    text("SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\"
                                         "FirewallPolicy\\PublicProfile")
                                        .get(),
                                    key),
              kZOK);
    ZRef<ZData> data;
    ASSERT_EQ(key->queryValue(text("EnableFirewall").get(), nullptr, &data), kZOK);
    EXPECT_EQ(data->length(), 4u);
    EXPECT_EQ(static_cast<const uint8_t*>(data->bytes())[0], 0);
    EXPECT_EQ(ruler->currentProfiles(), kZFirewallProfilePrivate);
}

TEST(ZFirewallRulerRegistryTest, ADamagedStoreFailsWithALogLine) {
    const struct {
        const char* what;
        ZRegistryValueType type;
        std::u16string units;
    } damages[] = {
        {"not a multi-string", kZRegistryTypeString, u"Name=x"},
        {"an item without '='", kZRegistryTypeMultiString, std::u16string(u"Name=x\0Grouping\0\0", 18)},
        {"an unknown property", kZRegistryTypeMultiString, std::u16string(u"Colour=red\0\0", 12)},
        {"a number that is not one", kZRegistryTypeMultiString, std::u16string(u"Name=x\0Protocol=tcp\0\0", 21)},
        {"a repeated property", kZRegistryTypeMultiString, std::u16string(u"Name=x\0Name=y\0\0", 15)},
        {"a number too large", kZRegistryTypeMultiString, std::u16string(u"Profiles=99999999999\0\0", 22)},
    };
    for (const auto& damage : damages) {
        ZRegistryTestRoots roots;
        ZRef<ZFirewallRuler> ruler = ZFirewallRuler::create();
        ASSERT_EQ(ruler->addRule(installRule("Good", 6).get()), kZOK);
        writeEntry("Broken", damage.type, damage.units);
        ZDebugCapture capture;
        EXPECT_EQ(ruler->rules()->count(), 0u) << damage.what;
        EXPECT_EQ(ruler->addRule(installRule("Another", 6).get()), kZErrFail) << damage.what;
        EXPECT_EQ(ruler->removeRule(installRule("Good", 6).get()), kZErrFail) << damage.what;
        EXPECT_EQ(ruler->setRuleGroupEnabled(text("Telvane").get(), kZFirewallProfileAll, false), kZErrFail)
            << damage.what;
        EXPECT_GE(capture.count("firewall rule store entry \"Broken\" is damaged"), 4u) << capture.text();
    }
}

}  // namespace
