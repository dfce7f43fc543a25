#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/Device/ZDeviceInfoLinux.h"
#include "Platform/Registry/ZFileManagerRegistry.h"
#include "Platform/Registry/ZRegistryTestRoots.h"
#include "Support/ZForkedChild.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTestStrings.h"
#include "ZDeviceFactsFake.h"

namespace {

const std::vector<uint8_t> kMAC = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};

std::string registryText(const char* path) {
    ZRef<ZObject> value = ZFileManagerRegistry::manager()->valueAtPath(ZTestString(path).get());
    auto* text = ZConformsTo<ZString>(value.get());
    return text ? text->UTF8String() : "<none>";
}

void setRegistryText(const char* path, const char* text) {
    ASSERT_EQ(ZFileManagerRegistry::manager()->setValueAtPath(ZTestString(text).get(), ZTestString(path).get()), kZOK);
}

// In a forked child: becomes the user (and group) of that id.
bool becomeUser(uid_t id) {
    return setgroups(0, nullptr) == 0 && setresgid(id, id, id) == 0 && setresuid(id, id, id) == 0;
}

class ZDeviceInfoLinuxIdentifierTest : public ::testing::Test {
protected:
    ZDeviceInfoLinuxIdentifierTest() {
        (void)ZWriteMachineFile(m_machine, "sys/class/dmi/id/product_serial", "ABC123\n");
        (void)ZWriteMachineFile(m_machine, "sys/class/dmi/id/board_serial", "MB-1\n");
        m_facts->adapters = {ZFakeAdapter("eth0", 2, true, kMAC)};
        m_facts->diskSerial = "WD-XYZ";
    }
    ZRef<ZDeviceInfoLinux> make() { return ZDeviceInfoLinux::createWithFacts(m_facts); }

    ZRegistryTestRoots m_roots;
    ZTemporaryDirectory m_machine;
    ZRef<ZDeviceFactsFake> m_facts = ZDeviceFactsFake::create(m_machine.path());
};

constexpr char kExpected[] = "36DC6C42BCB30C689BD513A8F97F84B8";  // of 00:1a:2b:3c:4d:5e:ABC123:WD-XYZ

// The identifier is the upper-case MD5 of its input, as md5sum computes it.
TEST_F(ZDeviceInfoLinuxIdentifierTest, IdentifiersAreTheMD5OfTheirInput) {
    struct Case {
        const char* input;
        const char* identifier;
    };
    for (const Case& c : {Case{"00:1a:2b:3c:4d:5e:ABC123:WD-XYZ", kExpected},
                          Case{"::", "4501C091B0366D76EA3218B6CFDD8097"}}) {
        EXPECT_EQ(ZTestText(ZDeviceInfoLinux::identifierOfText(ZTestString(c.input).get())), c.identifier);
        ZPeerOutput md5sum = ZRunPeerCommand(std::string("printf '%s' '") + c.input + "' | md5sum");
        ASSERT_TRUE(md5sum.ok);
        std::string digest = md5sum.text.substr(0, 32);
        for (char& ch : digest)
            ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(digest, c.identifier);
    }
    EXPECT_EQ(ZTestText(make()->generateDeviceUID()), kExpected);
    // A machine that tells none of the three.
    ZTemporaryDirectory empty;
    ZRef<ZDeviceFactsFake> bare = ZDeviceFactsFake::create(empty.path());
    EXPECT_EQ(ZTestText(ZDeviceInfoLinux::createWithFacts(bare)->generateDeviceUID()),
              "4501C091B0366D76EA3218B6CFDD8097");
}

TEST_F(ZDeviceInfoLinuxIdentifierTest, VolumeSerialsAreWrittenInMemoryOrder) {
    struct Case {
        uint32_t serial;
        const char* text;
    };
    for (const Case& c : {Case{0x1234ABCD, "CDAB3412"}, Case{0x0000ABCD, "CDAB0000"}, Case{0xFF000001, "010000FF"}})
        EXPECT_EQ(ZTestText(ZDeviceInfoLinux::volumeSerialText(c.serial)), c.text);
    m_facts->volumeSerial = 0x0000ABCD;
    EXPECT_EQ(ZTestText(make()->systemVolumeSerial()), "CDAB0000");
}

// The MAC comes from a stable order, whatever order the system lists the
// adapters in: loopback never, devices before virtual adapters, then index.
TEST_F(ZDeviceInfoLinuxIdentifierTest, TheMACComesFromAStableAdapterOrder) {
    const std::vector<uint8_t> bridge = {0x02, 0, 0, 0, 0, 0x01};
    const std::vector<uint8_t> second = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    struct Case {
        const char* what;
        std::vector<ZNetworkAdapterFacts> adapters;
        const char* mac;
        const char* macs;
    };
    const Case cases[] = {
        {"loopback first", {ZFakeAdapter("lo", 1, false, {0, 0, 0, 0, 0, 0}, true), ZFakeAdapter("eth0", 2, true, kMAC)},
         "00:1a:2b:3c:4d:5e", "00:1a:2b:3c:4d:5e"},
        {"a bridge with a lower index",
         {ZFakeAdapter("br0", 1, false, bridge), ZFakeAdapter("eth0", 5, true, kMAC)},
         "00:1a:2b:3c:4d:5e", "00:1a:2b:3c:4d:5e,02:00:00:00:00:01"},
        {"devices by index",
         {ZFakeAdapter("eth1", 7, true, second), ZFakeAdapter("eth0", 3, true, kMAC)},
         "00:1a:2b:3c:4d:5e", "00:1a:2b:3c:4d:5e,00:11:22:33:44:55"},
        {"first without an address",
         {ZFakeAdapter("tun0", 1, true, {}), ZFakeAdapter("eth0", 2, true, kMAC)},
         "00:1a:2b:3c:4d:5e", "(null),00:1a:2b:3c:4d:5e"},
        {"an address shorter than a MAC",
         {ZFakeAdapter("ib0", 1, true, {1, 2, 3, 4}), ZFakeAdapter("eth0", 2, true, kMAC)},
         "00:1a:2b:3c:4d:5e", "(null),00:1a:2b:3c:4d:5e"},
        {"a longer address takes its first six bytes",
         {ZFakeAdapter("ib0", 1, true, {1, 2, 3, 4, 5, 6, 7, 8})}, "01:02:03:04:05:06", "01:02:03:04:05:06"},
        {"nothing usable", {ZFakeAdapter("tun0", 1, false, {})}, "<none>", "(null)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_facts->adapters = c.adapters;
        ZRef<ZDeviceInfoLinux> info = make();
        ZRef<ZString> mac = info->macAddressString();
        EXPECT_EQ(mac ? ZTestText(mac) : "<none>", c.mac);
        std::string macs;
        for (const std::string& text : ZTestTexts(info->macAddressStrings().get()))
            macs += (macs.empty() ? "" : ",") + text;
        EXPECT_EQ(macs, c.macs);
    }
    m_facts->hasAdapterList = false;
    EXPECT_FALSE(make()->macAddressString());
    EXPECT_EQ(make()->macAddressStrings()->count(), 0u);
}

// Stored once by root, the identifier is the same in every later process and
// after a restart, even when the MAC changes; a new board makes it anew.
TEST_F(ZDeviceInfoLinuxIdentifierTest, TheStoredIdentifierLastsUntilTheBoardChanges) {
    if (geteuid() != 0)
        GTEST_SKIP() << "root stores the identifier under the machine key";
    EXPECT_EQ(ZTestText(make()->deviceUID()), kExpected);
    EXPECT_EQ(registryText("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel\\DeviceUID"), kExpected);
    EXPECT_EQ(registryText("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel\\MotherboardSN"), "MB-1");
    EXPECT_EQ(registryText("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel\\BIOSSN"), "ABC123");
    EXPECT_EQ(registryText("HKEY_CURRENT_USER\\SOFTWARE\\Quorvel\\DeviceUID"), "<none>");

    // Another process, with another adapter: the stored identifier.
    m_facts->adapters = {ZFakeAdapter("eth9", 4, true, {9, 9, 9, 9, 9, 9})};
    const int code = ZRunInChild([this] { return ZTestText(make()->deviceUID()) == kExpected ? 0 : 1; });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ZTestText(make()->deviceUID()), kExpected);

    // A new board: a new identifier from today's hardware, and its serials.
    ASSERT_TRUE(ZWriteMachineFile(m_machine, "sys/class/dmi/id/board_serial", "MB-2\n"));
    ZRef<ZDeviceInfoLinux> moved = make();
    const std::string renewed = ZTestText(moved->deviceUID());
    EXPECT_EQ(renewed, ZTestText(ZDeviceInfoLinux::identifierOfText(ZTestString("09:09:09:09:09:09:ABC123:WD-XYZ").get())));
    EXPECT_EQ(registryText("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel\\DeviceUID"), renewed);
    EXPECT_EQ(registryText("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel\\MotherboardSN"), "MB-2");
    EXPECT_EQ(ZTestText(moved->deviceUIDHW()), renewed);

    // A machine that no longer tells its serials keeps the stored identifier.
    ASSERT_EQ(unlink((m_machine / "sys/class/dmi/id/board_serial").c_str()), 0);
    EXPECT_EQ(ZTestText(make()->deviceUID()), renewed);
}

TEST_F(ZDeviceInfoLinuxIdentifierTest, MalformedOrSerialLessStoredIdentifiers) {
    if (geteuid() != 0)
        GTEST_SKIP() << "root stores the identifier under the machine key";
    // Not 32 hexadecimal digits: made anew.
    for (const char* stored : {"", "36DC6C42BCB30C689BD513A8F97F84B", "36DC6C42BCB30C689BD513A8F97F84B8X",
                               "36DC6C42BCB30C689BD513A8F97F84BG", "../../../../etc/passwd"}) {
        SCOPED_TRACE(stored);
        setRegistryText("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel\\DeviceUID", stored);
        EXPECT_EQ(ZTestText(make()->deviceUID()), kExpected);
        EXPECT_EQ(registryText("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel\\DeviceUID"), kExpected);
    }
    // Well formed but stored without serials: kept, the serials added.
    const char* older = "0123456789abcdef0123456789ABCDEF";
    ASSERT_EQ(ZFileManagerRegistry::manager()->removeItemAtPath(ZTestString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel").get()),
              kZOK);
    setRegistryText("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel\\DeviceUID", older);
    EXPECT_EQ(ZTestText(make()->deviceUID()), older);
    EXPECT_EQ(registryText("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel\\MotherboardSN"), "MB-1");
    EXPECT_EQ(registryText("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel\\BIOSSN"), "ABC123");
    // The 32-bit view is read first and keeps its own serials.
    setRegistryText("HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Quorvel\\DeviceUID", kExpected);
    EXPECT_EQ(ZTestText(make()->deviceUID()), kExpected);
    EXPECT_EQ(registryText("HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Quorvel\\BIOSSN"), "ABC123");
}

// Root stores the identifier in the closed machine hive and its public copy;
// processes of two other users read it there. A user process on a machine
// without one stores its own under HKEY_CURRENT_USER.
TEST_F(ZDeviceInfoLinuxIdentifierTest, UsersReadTheIdentifierRootStored) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two other users";
    ASSERT_EQ(chmod(m_roots.directory().path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(m_machine.path().c_str(), 0755), 0);
    // What a user process reports: its identifier, and its software one.
    auto reportAs = [this](uid_t user, const std::string& expected, bool storesItsOwn = false) {
        return ZRunInChild([this, user, expected, storesItsOwn] {
            const std::string home = m_roots.directory() / ("user-" + std::to_string(user));
            if (mkdir(home.c_str(), 0700) != 0 || chown(home.c_str(), user, user) != 0 || !becomeUser(user))
                return 10;
            ZRegistrySetUserRoot(ZTestString(home).get());
            m_facts->isRoot = false;
            ZRef<ZDeviceInfoLinux> info = make();
            if (ZTestText(info->deviceUID()) != expected)
                return 1;
            if (storesItsOwn && registryText("HKEY_CURRENT_USER\\SOFTWARE\\Quorvel\\DeviceUID") != expected)
                return 3;
            ZRef<ZString> software = info->deviceUIDSW();
            if (!software || software->length() != 36)
                return 2;
            return 0;
        });
    };
    // No identifier stored yet: a user stores its own in its own hive.
    ASSERT_EQ(mkdir((m_roots.directory() / "machine").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(m_roots.machine().c_str(), 0700), 0);
    EXPECT_EQ(reportAs(65534, kExpected, /*storesItsOwn=*/true), 0);
    EXPECT_EQ(registryText("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel\\DeviceUID"), "<none>");

    // Root stores one (this one from another MAC); both users then read it.
    m_facts->adapters = {ZFakeAdapter("eth9", 4, true, {9, 9, 9, 9, 9, 9})};
    const std::string stored = ZTestText(make()->deviceUID());
    const std::string software = ZTestText(make()->deviceUIDSW());
    ASSERT_NE(stored, kExpected);
    m_facts->adapters = {ZFakeAdapter("eth0", 2, true, kMAC)};
    EXPECT_EQ(reportAs(65533, stored), 0);
    EXPECT_EQ(reportAs(65532, stored), 0);
    const int code = ZRunInChild([this, software] {
        if (!becomeUser(65531))
            return 10;
        m_facts->isRoot = false;
        return ZTestText(make()->deviceUIDSW()) == software ? 0 : 1;
    });
    EXPECT_EQ(code, 0);

    // A copy that went missing is put back by root's next start.
    std::filesystem::remove_all(m_roots.machine() + ".public");
    EXPECT_NE(reportAs(65530, stored), 0);
    EXPECT_EQ(ZTestText(make()->deviceUID()), stored);
    EXPECT_EQ(reportAs(65529, stored), 0);
}

// DMI serials only root may read are there for root and absent for others.
TEST_F(ZDeviceInfoLinuxIdentifierTest, RootOnlySerialsAreAbsentForUsers) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    ASSERT_TRUE(ZWriteMachineFile(m_machine, "sys/class/dmi/id/board_serial", "MB-1\n", 0400));
    ASSERT_TRUE(ZWriteMachineFile(m_machine, "sys/class/dmi/id/product_serial", "ABC123\n", 0400));
    ASSERT_EQ(chmod(m_machine.path().c_str(), 0755), 0);
    EXPECT_EQ(ZTestText(make()->baseboardSerial()), "MB-1");
    EXPECT_EQ(ZTestText(make()->biosSerial()), "ABC123");
    const int code = ZRunInChild([this] {
        if (!ZDropPrivileges())
            return 10;
        ZRef<ZDeviceInfoLinux> info = make();
        return !info->baseboardSerial() && !info->biosSerial() ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ZDeviceInfoLinuxIdentifierTest, SoftwareIdentifiersAreStoredAndRenewed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "root stores the software identifier under the machine key";
    const std::string first = ZTestText(make()->deviceUIDSW());
    EXPECT_EQ(first.size(), 36u);
    EXPECT_EQ(registryText("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel\\DeviceUIDSW"), first);
    EXPECT_EQ(ZTestText(make()->deviceUIDSW()), first);
    ZRef<ZDeviceInfoLinux> info = make();
    info->resetDeviceUIDSW();
    const std::string renewed = ZTestText(info->deviceUIDSW());
    EXPECT_NE(renewed, first);
    EXPECT_EQ(registryText("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel\\DeviceUIDSW"), renewed);

    // Root outside a user's session has no user key: a new one per process,
    // stored nowhere.
    const std::string user = ZTestText(make()->userDeviceUIDSW());
    EXPECT_EQ(user.size(), 36u);
    EXPECT_NE(ZTestText(make()->userDeviceUIDSW()), user);
    // In a user's session, under that user's key.
    m_facts->sessionUser = "1000";
    const std::string sessionUser = ZTestText(make()->userDeviceUIDSW());
    EXPECT_EQ(registryText("HKEY_USERS\\1000\\SOFTWARE\\Quorvel\\DeviceUIDSW"), sessionUser);
    EXPECT_EQ(ZTestText(make()->userDeviceUIDSW()), sessionUser);
    // A user process keeps its own under HKEY_CURRENT_USER.
    m_facts->isRoot = false;
    const std::string own = ZTestText(make()->userDeviceUIDSW());
    EXPECT_EQ(registryText("HKEY_CURRENT_USER\\SOFTWARE\\Quorvel\\DeviceUIDSW"), own);
    EXPECT_EQ(ZTestText(make()->userDeviceUIDSW()), own);
}

}  // namespace
