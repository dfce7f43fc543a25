#include "ArborFoundation/Device/ZDeviceInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborFoundation/Text/ZString.h"
#include "Support/ZTestStrings.h"

namespace {

// The base answers over a told platform and version.
class ZDeviceInfoProbe : public ZDeviceInfo {
public:
    static ZRef<ZDeviceInfoProbe> create(int32_t platform, int32_t major, int32_t minor, int32_t build) {
        ZRef<ZDeviceInfoProbe> probe(new ZDeviceInfoProbe());
        probe->m_platform = platform;
        probe->m_major = major;
        probe->m_minor = minor;
        probe->m_build = build;
        return probe;
    }
    ZRef<ZString> deviceUID() override { return ZString::constant("UID"); }
    ZRef<ZString> serialNumber() override { return nullptr; }
    ZRef<ZString> model() override { return ZString::constant("unknown"); }
    int32_t cpuCoreCount() override { return 4; }
    int32_t cpuFrequencyMHz() override { return 0; }
    int32_t platform() override { return m_platform; }
    ZRef<ZString> osName() override { return name; }
    void getOSVersion(int32_t* major, int32_t* minor, int32_t* build) override {
        if (major)
            *major = m_major;
        if (minor)
            *minor = m_minor;
        if (build)
            *build = m_build;
    }

    ZRef<ZString> name;  // none unless a test names the system

private:
    int32_t m_platform = 0, m_major = 0, m_minor = 0, m_build = 0;
};

TEST(ZDeviceInfoTest, PlatformCodesNameThemselves) {
    struct Case {
        int32_t code;
        const char* name;  // null: none
        const char* tag;
    };
    const Case cases[] = {
        {0, "Mac OS X", "macOS"},   {1, "iOS", "iOS"},         {2, "Android", "android"},
        {3, "Windows", "windows"},  {4, "Windows RT", "windowsrt"}, {5, "Windows Phone", "windowsphone"},
        {6, "Linux", "linux"},      {7, "FreeBSD", "freebsd"}, {8, "tvOS", "tvOS"},
        {9, "wasm", "wasm"},        {10, nullptr, "unknown"},  {-1, nullptr, "unknown"},
    };
    for (const Case& c : cases) {
        ZRef<ZDeviceInfoProbe> probe = ZDeviceInfoProbe::create(c.code, 1, 2, 3);
        ZRef<ZString> name = probe->platformName();
        EXPECT_EQ(name ? ZTestText(name) : std::string("<none>"), c.name ? c.name : "<none>") << c.code;
        EXPECT_EQ(ZTestText(probe->osTag()), c.tag) << c.code;
    }
    EXPECT_EQ(ZTestText(ZDeviceInfoProbe::create(6, 6, 1, 55)->osVersionString()), "6.1.55");
    // The description names the distribution when the device knows it.
    EXPECT_EQ(ZTestText(ZDeviceInfoProbe::create(6, 6, 1, 55)->systemDescription()), "Linux  (6.1.55)");
    ZRef<ZDeviceInfoProbe> named = ZDeviceInfoProbe::create(6, 6, 1, 55);
    named->name = ZString::constant("Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(ZTestText(named->systemDescription()), "Linux Debian GNU/Linux 12 (bookworm) (6.1.55)");
}

TEST(ZDeviceInfoTest, VersionChecksTurnExactlyAtTheirVersions) {
    struct Case {
        int32_t platform, major, minor, build;
        bool isBuild17763, isMac10_6, isMac10_15;
    };
    const Case cases[] = {
        {3, 10, 0, 17762, false, false, false}, {3, 10, 0, 17763, true, false, false},
        {3, 10, 1, 0, true, false, false},      {3, 11, 0, 0, true, false, false},
        {3, 9, 9, 99999, false, false, false},  {6, 10, 0, 17763, false, false, false},
        {0, 10, 5, 0, false, false, false},     {0, 10, 6, 0, false, true, false},
        {0, 10, 15, 0, false, true, true},      {0, 11, 0, 0, false, true, true},
        {3, 10, 15, 0, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.platform) + ":" + std::to_string(c.major) + "." + std::to_string(c.minor) +
                     "." + std::to_string(c.build));
        ZRef<ZDeviceInfoProbe> probe = ZDeviceInfoProbe::create(c.platform, c.major, c.minor, c.build);
        EXPECT_EQ(probe->isWindows10Build17763OrLater(), c.isBuild17763);
        EXPECT_EQ(probe->isMacOSAtLeast10_6(), c.isMac10_6);
        EXPECT_EQ(probe->isMacOSAtLeast10_15(), c.isMac10_15);
        EXPECT_FALSE(probe->isWindows10OrLater());  // the base knows no Windows
    }
}

TEST(ZDeviceInfoTest, TheBaseAnswersWhatItCanAndNothingElse) {
    ZRef<ZDeviceInfoProbe> probe = ZDeviceInfoProbe::create(6, 6, 1, 0);
    EXPECT_EQ(ZTestText(probe->deviceUIDHW()), "UID");
    EXPECT_FALSE(probe->deviceUIDSW());
    EXPECT_FALSE(probe->userDeviceUIDSW());
    EXPECT_EQ(probe->logicalCoreCount(), 4);
    EXPECT_EQ(probe->physicalCoreCount(), 4);
    EXPECT_EQ(probe->processCPUUsage(), 0.0);
    EXPECT_EQ(probe->reservedResult(), kZErrNotImplemented);
    EXPECT_FALSE(probe->reservedObject());
    EXPECT_FALSE(probe->reservedTextQuery());
    EXPECT_FALSE(probe->hardwareSummary());
    const std::string line = ZTestText(probe->shortDescription());
    EXPECT_EQ(line.rfind("Linux 6.1.0 unknown cpus: ", 0), 0u) << line;
    EXPECT_NE(line.find(" l:4 p:4"), std::string::npos) << line;
}

TEST(ZDeviceInfoTest, HexStringsAreUpperCaseInByteOrder) {
    const uint8_t bytes[] = {0x0A, 0x1B, 0x00, 0xFF};
    EXPECT_EQ(ZTestText(ZHexStringFromBytes(bytes, 2)), "0A1B");
    EXPECT_EQ(ZTestText(ZHexStringFromBytes(bytes, 4)), "0A1B00FF");
    EXPECT_EQ(ZTestText(ZHexStringFromBytes(bytes, 0)), "");
}

}  // namespace
