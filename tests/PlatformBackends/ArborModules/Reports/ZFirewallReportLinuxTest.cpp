#include "PlatformBackends/ArborModules/Reports/ZFirewallReportLinux.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/System/ZFirewallRule.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Reports/ZReportKeys.h"
#include "Platform/Firewall/ZFirewallRulerRegistry.h"
#include "Platform/Registry/ZRegistryKey.h"
#include "Platform/Registry/ZRegistryTestRoots.h"
#include "Support/ZLogCapture.h"

namespace {

constexpr char kPolicyPath[] = "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy";

// The report as "uid private public domain" ("-" for a missing key), or
// "null".
std::string describe(ZObject* result) {
    ZDictionary* d = ZConformsTo<ZDictionary>(result);
    if (!d)
        return "null";
    auto flag = [&](const char* key) {
        ZRef<ZNumber> n = d->numberForKey(ZString::constant(key).get());
        return n ? (n->boolValue() ? "true" : "false") : "-";
    };
    ZRef<ZString> uid = d->stringForKey(ZString::constant(kZReportUIDKey).get());
    return std::string(uid ? uid->UTF8String() : "-") + " " + flag(kZSystemReportFirewallEnabledPrivateProfile) +
           " " + flag(kZSystemReportFirewallEnabledPublicProfile) + " " +
           flag(kZSystemReportFirewallEnabledDomainProfile);
}

ZRef<ZObject> runReport() {
    ZRef<ZObject> made = ZFirewallReportLinux::create();
    return ZConformsTo<MReport>(made.get())->report();
}

// Profile states as the firewall ruler stores them.
void setProfiles(bool isPrivateOn, bool isPublicOn, bool isDomainOn) {
    ZRef<ZObject> made = ZFirewallRulerRegistry::create();
    auto* ruler = ZConformsTo<ZFirewallRulerRegistry>(made.get());
    ASSERT_TRUE(ruler);
    ASSERT_EQ(ruler->setProfileEnabled(kZFirewallProfilePrivate, isPrivateOn), kZOK);
    ASSERT_EQ(ruler->setProfileEnabled(kZFirewallProfilePublic, isPublicOn), kZOK);
    ASSERT_EQ(ruler->setProfileEnabled(kZFirewallProfileDomain, isDomainOn), kZOK);
}

TEST(ZFirewallReportLinux, ProfileStatesFromTheRulersStore) {
    ZRegistryTestRoots roots;
    setProfiles(/*isPrivateOn=*/true, /*isPublicOn=*/true, /*isDomainOn=*/false);
    EXPECT_EQ(describe(runReport().get()), "kZSystemReportFirewallUID true true false");
    setProfiles(/*isPrivateOn=*/false, /*isPublicOn=*/false, /*isDomainOn=*/true);
    EXPECT_EQ(describe(runReport().get()), "kZSystemReportFirewallUID false false true");
}

TEST(ZFirewallReportLinux, NoPolicyOrOneUnreadableProfileIsNull) {
    {
        ZRegistryTestRoots roots;
        ZLogCapture log;
        EXPECT_EQ(describe(runReport().get()), "null");
        EXPECT_NE(log.text().find("failed to initialize firewall api with error 0x"), std::string::npos);
    }
    // One profile damaged or missing after the others were read.
    const struct {
        const char* profile;
        bool isRemoved;
        const char* line;
    } cases[] = {
        {"PublicProfile", false, "failed to check public profile state, error."},
        {"DomainProfile", true, "failed to check private domain state, error."},
        {"StandardProfile", true, "failed to check private profile state, error."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        ZRegistryTestRoots roots;
        setProfiles(/*isPrivateOn=*/true, /*isPublicOn=*/true, /*isDomainOn=*/true);
        ZRef<ZRegistryKey> key;
        ZRef<ZString> path = ZString::stringWithFormat("%s\\%s", kPolicyPath, c.profile);
        ASSERT_EQ(ZRegistryKey::createKey(ZRegistryHive::localMachine, path.get(), key), kZOK);
        if (c.isRemoved) {
            ASSERT_EQ(key->deleteValue(ZString::constant("EnableFirewall").get()), kZOK);
        } else {
            const char16_t text[] = u"1";
            ASSERT_EQ(key->setValue(ZString::constant("EnableFirewall").get(), kZRegistryTypeString, text, sizeof text),
                      kZOK);
        }
        ZLogCapture log;
        EXPECT_EQ(describe(runReport().get()), "null");
        EXPECT_NE(log.text().find("failed to check firewall profile state with error 0x"), std::string::npos);
        EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
    }
}

}  // namespace
