#include "PlatformBackends/ArborModules/Reports/ZUpdatesReportLinux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Reports/ZReportKeys.h"
#include "Support/ZLogCapture.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

std::string stanza(const char* name, const char* version, bool isInstalled) {
    std::string text = std::string("Package: ") + name + "\n";
    if (isInstalled)
        text += "Status: install ok installed\n";
    text += std::string("Priority: optional\nSection: misc\nInstalled-Size: 1\nMaintainer: Test <t@example.org>\n"
                        "Architecture: all\nVersion: ") +
            version + "\n";
    if (!isInstalled)
        text += std::string("Filename: ") + name + "_" + version + "_all.deb\nSize: 100\n";
    return text + "Description: " + name + "\n\n";
}

// A private apt tree: three installed packages, a file: repository with
// newer versions of two of them, and apt's lists read from it.
class AptTree {
public:
    AptTree() {
        for (const char* folder : {"etc", "etc/apt", "etc/apt/apt.conf.d", "etc/apt/sources.list.d",
                                   "etc/apt/preferences.d", "var", "var/lib", "var/lib/dpkg", "var/lib/apt",
                                   "var/lib/apt/lists", "var/lib/apt/lists/partial", "var/cache", "var/cache/apt",
                                   "var/cache/apt/archives", "var/cache/apt/archives/partial", "repo"})
            mkdir((m_directory / folder).c_str(), 0755);
        EXPECT_TRUE(ZWriteFile(m_directory / "var/lib/dpkg/status",
                               stanza("alpha", "1.0", true) + stanza("beta", "1.0", true) +
                                   stanza("gamma", "1.0", true)));
        EXPECT_TRUE(ZWriteFile(m_directory / "repo/Packages", stanza("alpha", "2.0", false) +
                                                                   stanza("beta", "1.5", false) +
                                                                   stanza("gamma", "1.0", false)));
        EXPECT_TRUE(ZWriteFile(m_directory / "etc/apt/sources.list",
                               "deb [trusted=yes] file:" + (m_directory / "repo") + " ./\n"));
        ZPeerOutput updated = ZRunPeerCommand("/usr/bin/apt-get -q -o Dir='" + root() +
                                              "' -o APT::Sandbox::User=root -o Debug::NoLocking=1 update 2>&1");
        EXPECT_TRUE(updated.ok) << updated.text;
    }
    std::string root() const { return m_directory.path(); }

private:
    ZTemporaryDirectory m_directory;
};

// The counts as "required optional driver" ("-" for a missing key), or
// "null".
std::string describe(ZObject* result) {
    ZDictionary* d = ZConformsTo<ZDictionary>(result);
    if (!d)
        return "null";
    std::string out;
    for (const char* key : {kZSystemReportUpdatesRequiredCount, kZSystemReportUpdatesOptionalCount,
                            kZSystemReportUpdatesDriverCount}) {
        ZRef<ZNumber> n = d->numberForKey(ZString::constant(key).get());
        out += (out.empty() ? "" : " ") + (n ? std::to_string(n->unsignedLongLongValue()) : std::string("-"));
    }
    return out;
}

TEST(ZUpdatesReportLinux, CountsTheSimulatedUpgradesInstalls) {
    AptTree tree;
    EXPECT_EQ(describe(ZUpdatesReportLinux::createWithAptRoot(tree.root())->report().get()), "2 0 0");
}

TEST(ZUpdatesReportLinux, AptFailingIsNull) {
    AptTree tree;
    ASSERT_TRUE(ZWriteFile(tree.root() + "/var/lib/dpkg/status", "Package alpha without a colon\n\n"));
    ZLogCapture log;
    EXPECT_EQ(describe(ZUpdatesReportLinux::createWithAptRoot(tree.root())->report().get()), "null");
    EXPECT_NE(log.text().find("failed to find updates with error 0x"), std::string::npos) << log.text();
}

}  // namespace
