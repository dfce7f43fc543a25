#include "Platform/Device/ZDeviceInfoLinux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Registry/ZRegistryTestRoots.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTestStrings.h"
#include "ZDeviceFactsFake.h"

namespace {

// The dictionary's entries as texts: strings as they are, numbers in
// decimal, arrays joined by ",".
std::map<std::string, std::string> entriesOf(const ZDictionary* dictionary) {
    std::map<std::string, std::string> out;
    ZRef<ZArray> keys = dictionary->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i) {
        auto* key = ZConformsTo<ZString>(keys->objectAtIndexUnretained(i));
        ZRef<ZObject> value = dictionary->objectForKey(key);
        std::string text;
        if (auto* string = ZConformsTo<ZString>(value.get()))
            text = string->UTF8String();
        else if (auto* number = ZConformsTo<ZNumber>(value.get()))
            text = std::to_string(number->longLongValue());
        else if (auto* array = ZConformsTo<ZArray>(value.get())) {
            for (const std::string& item : ZTestTexts(array))
                text += (text.empty() ? "" : ",") + item;
        }
        out[key->UTF8String()] = text;
    }
    return out;
}

class ZDeviceInfoLinuxTest : public ::testing::Test {
protected:
    ZRef<ZDeviceInfoLinux> make() { return ZDeviceInfoLinux::createWithFacts(m_facts); }
    // A Windows version of the given numbers.
    void reportWindows(uint32_t major, uint32_t minor, uint32_t build, bool isWorkstation = true) {
        m_facts->version = ZOSVersionFacts();
        m_facts->version.platform = 3;
        m_facts->version.isWindowsNT = true;
        m_facts->version.major = major;
        m_facts->version.minor = minor;
        m_facts->version.build = build;
        m_facts->version.isWorkstation = isWorkstation;
    }

    ZRegistryTestRoots m_roots;  // the identifiers are stored in a test registry
    ZTemporaryDirectory m_machine;
    ZRef<ZDeviceFactsFake> m_facts = ZDeviceFactsFake::create(m_machine.path());
};

constexpr char kCPUInfo[] =
    "processor\t: 0\nmodel name\t: Test CPU @ 3.00GHz\nphysical id\t: 0\ncpu MHz\t\t: 2999.6\ncpu cores\t: 4\n\n"
    "processor\t: 1\nmodel name\t: Test CPU @ 3.00GHz\nphysical id\t: 1\ncpu MHz\t\t: 3100.2\ncpu cores\t: 4\n\n";

TEST_F(ZDeviceInfoLinuxTest, TheRegistryMakesTheSharedLinuxInstance) {
    ZRef<ZDeviceInfo> shared = ZDeviceInfo::sharedInstance();
    ASSERT_TRUE(shared);
    EXPECT_TRUE(ZConformsTo<ZDeviceInfoLinux>(shared.get()));
    EXPECT_EQ(shared.get(), ZDeviceInfo::sharedInstance().get());
}

// Windows versions the facts are told to report give the version names,
// editions and checks of that Windows.
TEST_F(ZDeviceInfoLinuxTest, WindowsVersionsGiveTheirNamesEditionsAndChecks) {
    struct Case {
        uint32_t major, minor, build;
        bool isWorkstation;
        uint32_t productType;  // 0: none known
        const char* name;
        const char* edition;
        bool canHost;
    };
    const Case cases[] = {
        {10, 0, 19041, true, 48, "10", "Professional", true},
        {10, 0, 14393, false, 7, "Server 2016", "Server Standard", true},
        {10, 0, 20348, false, 0, "Server 2016", "Unknown", true},
        {6, 4, 9999, true, 48, "6.4.9999", "Professional", true},
        {6, 3, 9600, true, 101, "8.1", "Standard", false},
        {6, 1, 7601, true, 121, "7", "Education", false},
        {10, 0, 19041, true, 121, "10", "Education", true},
        {6, 0, 6002, false, 0, "Server 2008", "Unknown", true},
        {5, 1, 2600, true, 0, "XP", "Professional", true},
        {10, 0, 19041, true, 0, "10", "Unknown", true},
        {10, 0, 19041, true, 200, "10", "Unknown", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.productType));
        reportWindows(c.major, c.minor, c.build, c.isWorkstation);
        m_facts->version.hasProductType = c.productType != 0;
        m_facts->version.productType = c.productType;
        ZRef<ZDeviceInfoLinux> info = make();
        ZRef<ZDictionary> dictionary = info->dictionaryRepresentation();
        auto entries = entriesOf(dictionary.get());
        EXPECT_EQ(entries["os"], "Windows");
        EXPECT_EQ(entries["osTag"], "windows");
        EXPECT_EQ(entries["os_name"], c.name);
        EXPECT_EQ(entries["os_edition"], c.edition);
        EXPECT_EQ(entries["os_version"], std::to_string(c.major) + "." + std::to_string(c.minor) + "." +
                                             std::to_string(c.build));
        EXPECT_EQ(info->canHostRemoteDesktop(), c.canHost);
        EXPECT_EQ(entries["cpu_logical_cores"], entries["cpu_physical_cores"]);
    }
}

TEST_F(ZDeviceInfoLinuxTest, EditionsWithoutAProductTypeComeFromSuitesAndMetrics) {
    struct Case {
        uint32_t major, minor;
        uint16_t suites;
        bool mediaCenter, starter, serverR2;
        const char* edition;
        bool canHost;
    };
    const Case cases[] = {
        {5, 0, 0x0002, false, false, false, "Advanced Server", true},
        {6, 1, 0x0002, false, false, false, "Enterprise", true},
        {6, 1, 0x0400 | 0x0080, false, false, false, "Web Edition", true},
        {6, 1, 0x0200, false, false, false, "Home", false},
        {5, 1, 0x0200, false, true, false, "Starter", false},
        {5, 1, 0x0200, true, false, false, "Media Center", true},
        {5, 1, 0, false, false, false, "Professional", true},
        {5, 2, 0x0080, false, false, true, "R2, Datacenter", true},
        {5, 2, 0, false, false, true, "R2", true},
        {5, 2, 0x0200, false, false, false, "Home", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edition);
        reportWindows(c.major, c.minor, 1);
        m_facts->version.suiteMask = c.suites;
        m_facts->version.isMediaCenter = c.mediaCenter;
        m_facts->version.isStarter = c.starter;
        m_facts->version.isServerR2 = c.serverR2;
        ZRef<ZDeviceInfoLinux> info = make();
        EXPECT_EQ(ZTestText(info->osEdition()), c.edition);
        EXPECT_EQ(info->canHostRemoteDesktop(), c.canHost);
    }
}

TEST_F(ZDeviceInfoLinuxTest, VersionChecksTurnAtTheirVersionsAndOnlyForWindows) {
    struct Case {
        int32_t platform;
        uint32_t major, minor;
        bool is2000, isVista, is7, is8, is10;
    };
    const Case cases[] = {
        {3, 4, 9, false, false, false, false, false}, {3, 5, 0, true, false, false, false, false},
        {3, 6, 0, true, true, false, false, false},   {3, 6, 1, true, true, true, false, false},
        {3, 6, 2, true, true, true, true, false},     {3, 9, 9, true, true, true, true, false},
        {3, 10, 0, true, true, true, true, true},     {6, 10, 0, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.platform) + ":" + std::to_string(c.major) + "." + std::to_string(c.minor));
        reportWindows(c.major, c.minor, 0);
        m_facts->version.platform = c.platform;
        ZRef<ZDeviceInfoLinux> info = make();
        EXPECT_EQ(info->isWindows2000OrLater(), c.is2000);
        EXPECT_EQ(info->isWindowsVistaOrLater(), c.isVista);
        EXPECT_EQ(info->isWindows7OrLater(), c.is7);
        EXPECT_EQ(info->isWindows8OrLater(), c.is8);
        EXPECT_EQ(info->isWindows10OrLater(), c.is10);
    }
}

TEST_F(ZDeviceInfoLinuxTest, ServicePacksArchitecturesAndTheLinuxPlatform) {
    struct ServicePack {
        uint16_t major, minor;
        const char* text;
    };
    for (const ServicePack& c : {ServicePack{0, 0, "<null>"}, ServicePack{2, 0, "2.0"}, ServicePack{0, 1, "0.1"}}) {
        reportWindows(6, 1, 7601);
        m_facts->version.servicePackMajor = c.major;
        m_facts->version.servicePackMinor = c.minor;
        ZRef<ZString> text = make()->osServicePack();
        EXPECT_EQ(text ? ZTestText(text) : "<null>", c.text);
    }
    struct Architecture {
        uint16_t code;
        const char* name;
    };
    for (const Architecture& c : {Architecture{kZProcessorArchitectureIntel, "x86"},
                                  Architecture{kZProcessorArchitectureAMD64, "x86_64"},
                                  Architecture{kZProcessorArchitectureARM, "ARM"},
                                  Architecture{kZProcessorArchitectureARM64, "Unknown"},
                                  Architecture{kZProcessorArchitectureUnknown, "Unknown"}}) {
        m_facts->architecture = c.code;
        EXPECT_EQ(ZTestText(make()->cpuArchitectureName()), c.name);
    }

    // Linux as it is: no Windows edition, no Windows checks, the kernel's
    // numbers as the version name.
    m_facts->version = ZOSVersionFacts();
    m_facts->version.major = 6;
    m_facts->version.minor = 1;
    m_facts->version.build = 55;
    ZRef<ZDeviceInfoLinux> info = make();
    auto entries = entriesOf(info->dictionaryRepresentation().get());
    EXPECT_EQ(info->platform(), 6);
    EXPECT_EQ(entries["os"], "Linux");
    EXPECT_EQ(entries["osTag"], "linux");
    EXPECT_EQ(entries["os_version"], "6.1.55");
    EXPECT_EQ(entries["os_name"], "6.1.55");
    EXPECT_EQ(entries.count("os_edition"), 0u);
    EXPECT_EQ(entries.count("os_servicepack"), 0u);
    EXPECT_FALSE(info->isWindows2000OrLater());
    EXPECT_FALSE(info->isWindows10Build17763OrLater());
    EXPECT_FALSE(info->canHostRemoteDesktop());
}

TEST_F(ZDeviceInfoLinuxTest, ProcessCPUUsageSharesProcessorTimeOverMonotonicTime) {
    ZRef<ZDeviceInfoLinux> info = make();
    struct Step {
        double monotonic, cpu, usage;
    };
    const Step steps[] = {
        {100.0, 1.0, -1.0},  // the first call has no interval
        {102.0, 2.0, 50.0},
        {102.0, 2.5, -1.0},  // no time passed: no share
        {104.0, 4.5, 100.0},
    };
    for (const Step& step : steps) {
        m_facts->monotonic = step.monotonic;
        m_facts->cpuSeconds = step.cpu;
        EXPECT_DOUBLE_EQ(info->processCPUUsage(), step.usage) << step.monotonic;
    }
    // The real clocks over 50 ms of work: a share between none and every
    // processor.
    ZRef<ZDeviceFactsLinux> facts = ZDeviceFactsLinux::create();
    ZRef<ZDeviceInfoLinux> real = ZDeviceInfoLinux::createWithFacts(facts);
    EXPECT_EQ(real->processCPUUsage(), -1.0);
    const double start = facts->monotonicSeconds();
    while (facts->monotonicSeconds() - start < 0.05) {
    }
    const double usage = real->processCPUUsage();
    EXPECT_GT(usage, 0.0);
    EXPECT_LE(usage, 100.0 * static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN)) * 1.05);
}

TEST_F(ZDeviceInfoLinuxTest, DictionaryCarriesTheMachinesFactsAndNothingWhereTheyAreMissing) {
    ASSERT_TRUE(ZWriteMachineFile(m_machine, "proc/cpuinfo", kCPUInfo));
    ASSERT_TRUE(ZWriteMachineFile(m_machine, "sys/class/dmi/id/sys_vendor", "Maker Inc.\n"));
    ASSERT_TRUE(ZWriteMachineFile(m_machine, "sys/class/dmi/id/product_name", "Box 9\n"));
    ASSERT_TRUE(ZWriteMachineFile(m_machine, "sys/class/dmi/id/product_serial", "SYS-1\n"));
    ASSERT_TRUE(ZWriteMachineFile(m_machine, "sys/class/dmi/id/board_serial", "MB-1\n"));
    m_facts->adapters = {ZFakeAdapter("eth0", 2, true, {0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e})};
    m_facts->volumeSerial = 0x1234ABCD;
    m_facts->diskSerial = "  WD-XYZ\t\n";
    ZRef<ZDeviceInfoLinux> info = make();
    auto entries = entriesOf(info->dictionaryRepresentation().get());
    EXPECT_EQ(entries["model"], "Maker Inc. (Box 9)");
    EXPECT_EQ(entries["cpu_model"], "Test CPU @ 3.00GHz");
    EXPECT_EQ(entries["cpu_logical_cores"], "8");
    EXPECT_EQ(entries["cpu_physical_cores"], "8");
    EXPECT_EQ(entries["cpu_mhz"], "3100");  // the last package's clock
    EXPECT_EQ(entries["cpu_arch"], "x86_64");
    EXPECT_EQ(entries["bios_serial"], "SYS-1");
    EXPECT_EQ(entries["mb_serial"], "MB-1");
    EXPECT_EQ(entries["hdd_serial"], "WD-XYZ");
    EXPECT_EQ(entries["hdd_volume_serial"], "CDAB3412");
    EXPECT_EQ(entries["macs"], "00:1a:2b:3c:4d:5e");
    EXPECT_EQ(entries["deviceuid"].size(), 32u);
    EXPECT_EQ(entries["deviceuid"], entries["deviceuidhw"]);
    EXPECT_EQ(entries["deviceuidsw"].size(), 36u);
    EXPECT_EQ(entries.count("serial"), 0u);

    const std::string line = ZTestText(info->shortDescription());
    EXPECT_EQ(line.rfind("Linux 0.0.0 Maker Inc. (Box 9) cpus: Test CPU @ 3.00GHz x86_64 l:8 p:8 3100 MHz", 0), 0u)
        << line;
    EXPECT_NE(line.find(" BIOS S/N: SYS-1 HDD VOLUME S/N: CDAB3412 DEVICEUID: " + entries["deviceuid"]),
              std::string::npos)
        << line;

    // A machine that tells nothing still has a dictionary.
    std::filesystem::remove_all(m_machine / "proc");
    std::filesystem::remove_all(m_machine / "sys");
    m_facts->adapters.clear();
    m_facts->volumeSerial = 0;
    m_facts->diskSerial.clear();
    auto bare = entriesOf(make()->dictionaryRepresentation().get());
    EXPECT_EQ(bare["model"], "unknown");
    EXPECT_EQ(bare["cpu_logical_cores"], "0");
    EXPECT_EQ(bare["macs"], "");
    for (const char* key : {"cpu_mhz", "cpu_model", "bios_serial", "mb_serial", "hdd_volume_serial"})
        EXPECT_EQ(bare.count(key), 0u) << key;
    // The disk serial is always a text, empty when the disk tells none.
    EXPECT_EQ(bare.count("hdd_serial"), 1u);
    EXPECT_EQ(bare["hdd_serial"], "");
    EXPECT_EQ(bare["deviceuid"].size(), 32u);
}

// Later calls answer from what the first one read: the files may be gone.
TEST_F(ZDeviceInfoLinuxTest, LaterDictionariesReadNoFiles) {
    ASSERT_TRUE(ZWriteMachineFile(m_machine, "proc/cpuinfo", kCPUInfo));
    ASSERT_TRUE(ZWriteMachineFile(m_machine, "sys/class/dmi/id/product_name", "Box 9\n"));
    ASSERT_TRUE(ZWriteMachineFile(m_machine, "sys/class/dmi/id/product_serial", "SYS-1\n"));
    ZRef<ZDeviceInfoLinux> info = make();
    auto first = entriesOf(info->dictionaryRepresentation().get());
    std::filesystem::remove_all(m_machine / "proc");
    std::filesystem::remove_all(m_machine / "sys");
    EXPECT_EQ(entriesOf(info->dictionaryRepresentation().get()), first);
}

// Threads asking at once share one answer of each cache, asked of the
// machine once.
TEST_F(ZDeviceInfoLinuxTest, CachesAreFilledOnceWhenThreadsAskTogether) {
    ASSERT_TRUE(ZWriteMachineFile(m_machine, "sys/class/dmi/id/sys_vendor", "Maker Inc.\n"));
    ASSERT_TRUE(ZWriteMachineFile(m_machine, "proc/cpuinfo", kCPUInfo));
    m_facts->volumeSerial = 0x1234ABCD;
    ZRef<ZDeviceInfoLinux> info = make();
    const int openedByConstruction = m_facts->inventoryOpenings.load();
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::vector<ZString*> models(kThreads), volumes(kThreads);
    std::atomic<int> ready{0};
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < kThreads) {
            }
            ZRef<ZString> model = info->model();
            ZRef<ZString> volume = info->systemVolumeSerial();
            EXPECT_EQ(info->cpuCoreCount(), 8);
            models[i] = model.get();
            volumes[i] = volume.get();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 1; i < kThreads; ++i) {
        EXPECT_EQ(models[i], models[0]);
        EXPECT_EQ(volumes[i], volumes[0]);
    }
    EXPECT_EQ(ZTestText(info->model()), "Maker Inc.");
    EXPECT_EQ(m_facts->volumeSerialQueries.load(), 1);
    // Once for the model, once for the processor facts.
    EXPECT_EQ(m_facts->inventoryOpenings.load() - openedByConstruction, 2);
}

// The same facts as Python reads from the same files and os.uname().
TEST_F(ZDeviceInfoLinuxTest, TheRealMachinesFactsMatchWhatPythonReads) {
    const char* script = R"PY(
import os, re, socket
def fact(name):
    try:
        with open('/sys/class/dmi/id/' + name, 'rb') as f:
            v = f.read().decode('utf-8').strip(' \t\r\n')
        return v if v and '\0' not in v else None
    except (OSError, UnicodeDecodeError):
        return None
release = os.uname().release
m = re.match(r'(\d+)(?:\.(\d+))?(?:\.(\d+))?', release)
print('os_version=%d.%d.%d' % tuple(int(g or 0) for g in m.groups()))
vendor, product = fact('sys_vendor'), fact('product_name')
model = '%s (%s)' % (vendor, product) if vendor and product else (vendor or product or 'unknown')
print('model=' + model)
for key, name in (('bios_serial', 'product_serial'), ('mb_serial', 'board_serial')):
    if fact(name) is not None:
        print(key + '=' + fact(name))
blocks = [b for b in open('/proc/cpuinfo').read().split('\n\n') if b.strip().startswith('processor')]
names, packages = [], {}
for b in blocks:
    d = {}
    for line in b.split('\n'):
        if ':' in line:
            k, v = line.split(':', 1)
            d.setdefault(k.strip(), v.strip())
    if 'model name' in d: names.append(d['model name'])
    p = packages.setdefault(d.get('physical id', '0'), [d.get('cpu cores'), 0])
    p[1] += 1
cores = sum(int(c) if c and int(c) > 0 else n for c, n in packages.values())
print('cpu_logical_cores=%d' % cores)
if names: print('cpu_model=' + names[0])
adapters = []
for index, name in socket.if_nameindex():
    try:
        addr = open('/sys/class/net/%s/address' % name).read().strip()
        kind = int(open('/sys/class/net/%s/type' % name).read())
    except OSError:
        continue
    if kind == 772: continue
    length = len(bytes.fromhex(addr.replace(':', ''))) if addr else 0
    text = ':'.join(addr.split(':')[:6]) if length >= 6 else '(null)'
    adapters.append((0 if os.path.exists('/sys/class/net/%s/device' % name) else 1, index, text))
print('macs=' + ','.join(t for _, _, t in sorted(adapters)))
)PY";
    ZPeerOutput python = ZRunPeerCommand("/usr/bin/python3 -c \"$(cat <<'EOF'\n" + std::string(script) + "\nEOF\n)\"");
    ASSERT_TRUE(python.ok) << python.text;
    ZRef<ZDeviceInfoLinux> info = ZDeviceInfoLinux::createWithFacts(ZDeviceFactsLinux::create());
    auto ours = entriesOf(info->dictionaryRepresentation().get());
    for (const std::string& line : python.lines()) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        EXPECT_EQ(ours[line.substr(0, equals)], line.substr(equals + 1)) << line;
    }
    EXPECT_EQ(ours["os"], "Linux");
    EXPECT_EQ(ours["osTag"], "linux");
    EXPECT_EQ(info->platform(), 6);
}

}  // namespace
