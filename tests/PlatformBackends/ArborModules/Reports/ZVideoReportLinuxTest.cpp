#include "PlatformBackends/ArborModules/Reports/ZVideoReportLinux.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborFoundation/Values/ZValue.h"
#include "ArborModules/Reports/FakeGPULibraries.h"
#include "ArborModules/Reports/ReportTreeJSON.h"
#include "ArborModules/Reports/ZReportHelpers.h"
#include "ArborModules/Reports/ZReportKeys.h"
#include "Support/ZLogCapture.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

constexpr char kPCIIDs[] = "/usr/share/misc/pci.ids";

// Lays out a sysfs-shaped DRM class: cards below their devices, named in
// sys/class/drm by relative links as the kernel does.
class DisplayTree {
public:
    explicit DisplayTree(const ZTemporaryDirectory& directory) : m_root(directory.path()) {
        std::filesystem::create_directories(m_root + "/sys/class/drm");
    }
    const std::string& root() const { return m_root; }
    int cards = 0;  // cards laid out by layOutGPUs
    std::string sys(const std::string& path) const { return m_root + "/sys/" + path; }

    // A PCI (or other) device with its attributes and, when subsystem is
    // not empty, its subsystem link.
    void device(const std::string& path, const std::string& subsystem,
                const std::map<std::string, std::string>& attributes) {
        std::filesystem::create_directories(sys("devices/" + path));
        if (!subsystem.empty())
            symlink(("../../../bus/" + subsystem).c_str(), sys("devices/" + path + "/subsystem").c_str());
        for (const auto& [name, value] : attributes)
            ZWriteFile(sys("devices/" + path + "/" + name), value + "\n");
    }
    // A card below the device, linked from the class folder.
    void card(const std::string& device, const std::string& card) {
        const std::string folder = "devices/" + device + "/drm/" + card;
        std::filesystem::create_directories(sys(folder));
        ZWriteFile(sys(folder + "/uevent"), "MAJOR=226\nMINOR=0\nDEVNAME=dri/" + card + "\nDEVTYPE=drm_minor\n");
        symlink("../..", sys(folder + "/device").c_str());
        symlink(("../../" + folder).c_str(), sys("class/drm/" + card).c_str());
    }
    // A connector of the card; edid "" writes none.
    void connector(const std::string& device, const std::string& card, const std::string& name, const char* status,
                   const std::string& edidFile, const std::string& modes) {
        const std::string folder = "devices/" + device + "/drm/" + card + "/" + card + "-" + name;
        std::filesystem::create_directories(sys(folder));
        ZWriteFile(sys(folder + "/status"), std::string(status) + "\n");
        ZWriteFile(sys(folder + "/modes"), modes);
        if (!edidFile.empty())
            std::filesystem::copy_file(edidFile, sys(folder + "/edid"));
    }

private:
    std::string m_root;
};

}  // namespace

TEST(ZVideoReportLinuxTest, DisplayNameRule) {
    ZRef<ZString> edid = ZString::constant("ABCD");
    ZRef<ZString> driver = ZString::constant("Studio Display");
    ZRef<ZString> inf = ZString::constant("Monitor.INF");
    ZRef<ZString> other = ZString::constant("oem12.inf");
    ZRef<ZString> pnp = ZString::constant("PnPMonitor.Install");
    ZRef<ZString> nonPnp = ZString::constant("NonPnPMonitor.Install");
    ZRef<ZString> vendor = ZString::constant("Studio.Install");
    ZRef<ZNumber> number = ZNumber::numberWithInt(1);
    const struct {
        ZString* edidName;
        MObject* driver;
        MObject* infPath;
        MObject* infSection;
        const char* expected;
    } cases[] = {
        {edid.get(), driver.get(), inf.get(), pnp.get(), "ABCD"},         // generic driver
        {edid.get(), driver.get(), inf.get(), nonPnp.get(), "ABCD"},
        {edid.get(), driver.get(), other.get(), pnp.get(), "Studio Display"},  // vendor driver
        {edid.get(), driver.get(), inf.get(), vendor.get(), "Studio Display"},
        {edid.get(), nullptr, other.get(), vendor.get(), "ABCD"},         // no driver text
        {edid.get(), number.get(), other.get(), vendor.get(), "ABCD"},    // not a text
        {edid.get(), driver.get(), nullptr, vendor.get(), "ABCD"},        // missing: generic
        {edid.get(), driver.get(), number.get(), pnp.get(), "ABCD"},      // not a text: generic
        {nullptr, driver.get(), inf.get(), pnp.get(), "Studio Display"},
        {nullptr, nullptr, inf.get(), pnp.get(), nullptr},
    };
    for (const auto& c : cases) {
        ZRef<ZString> name = ZVideoReportLinux::displayName(c.edidName, c.driver, c.infPath, c.infSection);
        if (c.expected)
            EXPECT_STREQ(name ? name->UTF8String() : "(null)", c.expected);
        else
            EXPECT_FALSE(name);
    }
}

namespace {

const std::string kIntel = "pci0000:00/0000:00:02.0";
const std::string kNvidia = "pci0000:00/0000:00:01.0/0000:01:00.0";
const std::string kRadeon = "pci0001:00/0001:00:01.0/0001:01:00.0";

void layOutMachine(const ZTemporaryDirectory& directory, DisplayTree& tree) {
    const std::string wide = directory / "wide.edid";
    const std::string office = directory / "office.edid";
    ASSERT_TRUE(ZReportBuildEDID(wide, "ABC123", "Studio 27", 2560, 1440));
    ASSERT_TRUE(ZReportBuildEDID(office, "OF-99", "ABCD", 1920, 1200, 3));
    ZWriteFile(directory / "short.edid", ZReadFile(wide).substr(0, 100));

    // Integrated graphics: memory from its largest memory BAR, no module
    // version; a 2560x1440 EDID beats the 1920x1080 mode; a short EDID
    // leaves the mode; a disconnected connector is no monitor.
    tree.device(kIntel, "pci",
                {{"vendor", "0x8086"},
                 {"device", "0x3e92"},
                 {"resource", "0x00000000f6000000 0x00000000f6ffffff 0x0000000000140204\n"
                              "0x00000000e0000000 0x00000000efffffff 0x000000000014220c\n"
                              "0x000000000000f000 0x000000000000f03f 0x0000000000040101"}});
    tree.card(kIntel, "card0");
    tree.connector(kIntel, "card0", "HDMI-A-1", "connected", wide, "1920x1080\n1280x720\n");
    tree.connector(kIntel, "card0", "DP-1", "disconnected", office, "");
    tree.connector(kIntel, "card0", "DP-2", "connected", directory / "short.edid", "1920x1080i\n");
    tree.connector(kIntel, "card0", "DP-3", "connected", office, "1024x768\n");
    // The same device under a second card: reported once.
    tree.card(kIntel, "card3");

    // Two adapters at one bus location (in two PCI domains); VRAM 0 gives no memory key; the
    // driver's module has a version.
    tree.device(kNvidia, "pci", {{"vendor", "0x10de"}, {"device", "0x2206"}, {"mem_info_vram_total", "0"}});
    tree.card(kNvidia, "card1");
    std::filesystem::create_directories(tree.sys("module/nvidia"));
    ZWriteFile(tree.sys("module/nvidia/version"), "535.54.03\n");
    std::filesystem::create_directories(tree.sys("bus/pci/drivers/nvidia"));
    symlink("../../../../module/nvidia", tree.sys("bus/pci/drivers/nvidia/module").c_str());
    symlink("../../../../bus/pci/drivers/nvidia", tree.sys("devices/" + kNvidia + "/driver").c_str());
    tree.device(kRadeon, "pci", {{"vendor", "0x1002"}, {"device", "0x73bf"}, {"mem_info_vram_total", "17163091968"}});
    tree.card(kRadeon, "card2");

    // Software display devices without a bus: left out without a monitor,
    // reported with one.
    tree.device("virtual/display0", "", {});
    tree.card("virtual/display0", "card4");
    tree.device("virtual/display1", "", {});
    tree.card("virtual/display1", "card5");
    tree.connector("virtual/display1", "card5", "Virtual-1", "connected", "", "800x600\n");
    // A render node is not a card.
    std::filesystem::create_directories(tree.sys("devices/" + kIntel + "/drm/renderD128"));
    symlink(("../../devices/" + kIntel + "/drm/renderD128").c_str(), tree.sys("class/drm/renderD128").c_str());
}

ZDictionary* at(ZArray* array, uint64_t index) {
    return array && index < array->count() ? ZConformsTo<ZDictionary>(array->objectAtIndexUnretained(index)) : nullptr;
}

ZArray* displaysOf(ZDictionary* adapter) {
    return adapter ? ZConformsTo<ZArray>(adapter->objectForKey(ZString::constant(kZSystemReportVideoDisplays).get()).get())
                   : nullptr;
}

std::string text(ZDictionary* node, const char* key) {
    ZRef<ZObject> value = node ? node->objectForKey(ZString::constant(key).get()) : nullptr;
    return value ? ZReportJSON(value.get()) : "-";
}

std::string uidOf(const std::string& text) {
    ZRef<ZString> uid = ZReportUID(ZString::stringWithUTF8String(text.c_str()).get());
    return uid ? uid->UTF8String() : "";
}

ZRef<ZVideoReportLinux> reportFor(const std::string& root) {
    return ZVideoReportLinux::createWithRoot(root, kPCIIDs, {"/nonexistent/nvapi.so", "/nonexistent/adl.so", ""});
}

}  // namespace

// The report of a fixture tree agrees with the walker written from the
// record tables; the cases the tree holds are pinned here too.
TEST(ZVideoReportLinuxTest, TreeAgreesWithWalker) {
    ZTemporaryDirectory directory;
    DisplayTree tree(directory);
    layOutMachine(directory, tree);

    ZRef<ZVideoReportLinux> reporter = reportFor(tree.root());
    ZRef<ZObject> result = reporter->report();
    ASSERT_TRUE(result);
    ZPeerOutput walker = ZRunReportWalker("video_tree.py", "walk " + tree.root() + " " + kPCIIDs);
    ASSERT_TRUE(walker.ok) << walker.text;
    EXPECT_EQ(ZReportJSON(result.get()), walker.text);

    ZArray* adapters = ZConformsTo<ZArray>(result.get());
    ASSERT_EQ(adapters->count(), 4u);  // card0, card1, card2, card5
    ZDictionary* intel = at(adapters, 0);
    EXPECT_EQ(text(intel, kZReportUIDKey), "\"" + uidOf("/dev/dri/card0") + "\"");
    EXPECT_EQ(text(intel, kZSystemReportVideoGPUModel), "\"Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]\"");
    EXPECT_EQ(text(intel, kZSystemReportVideoGPUMemorySize), "268435456");
    EXPECT_EQ(text(intel, kZSystemReportVideoGPUDriverVersion), "-");
    ZArray* monitors = displaysOf(intel);
    ASSERT_TRUE(monitors);
    ASSERT_EQ(monitors->count(), 3u);
    // Connectors in name order: DP-2, DP-3, HDMI-A-1.
    EXPECT_EQ(ZReportJSON(at(monitors, 2)),
              "{\"kZSystemReportVideoDisplayMaxResolution\":\"2560x1440\",\"kZSystemReportVideoDisplayName\":"
              "\"Studio 27\",\"kZSystemReportVideoDisplaySerial\":\"ABC123\",\"uid\":\"" +
                  uidOf("/sys/devices/" + kIntel + "/drm/card0/card0-HDMI-A-1") + "\"}");
    EXPECT_EQ(text(at(monitors, 0), kZSystemReportVideoDisplayMaxResolution), "\"1920x1080\"");
    EXPECT_EQ(text(at(monitors, 0), kZSystemReportVideoDisplayName), "-");
    // Extension count 3 on a 128-byte EDID: the walk stays in the block.
    EXPECT_EQ(text(at(monitors, 1), kZSystemReportVideoDisplayName), "\"ABCD\"");
    EXPECT_EQ(text(at(monitors, 1), kZSystemReportVideoDisplayMaxResolution), "\"1920x1200\"");

    EXPECT_EQ(text(at(adapters, 1), kZSystemReportVideoGPUMemorySize), "-");
    EXPECT_EQ(text(at(adapters, 1), kZSystemReportVideoGPUDriverVersion), "\"535.54.03\"");
    EXPECT_EQ(text(at(adapters, 2), kZSystemReportVideoGPUMemorySize), "17163091968");
    EXPECT_EQ(text(at(adapters, 3), kZSystemReportVideoGPUModel), "-");
    EXPECT_TRUE(displaysOf(at(adapters, 3)));

    // Both functions of bus 1 device 0 are reported; the first holds the
    // location.
    ZMutableDictionary* locations = reporter->adaptersByLocation();
    ASSERT_EQ(locations->count(), 2u);
    ZRef<ZValue> busOne = ZValue::valueWithIntPoint(ZIntPoint{1, 0});
    EXPECT_EQ(locations->objectForKey(busOne.get()).get(), static_cast<ZObject*>(at(adapters, 1)));
    ZRef<ZValue> busZero = ZValue::valueWithIntPoint(ZIntPoint{0, 2 << 16});
    EXPECT_EQ(locations->objectForKey(busZero.get()).get(), static_cast<ZObject*>(intel));
}

TEST(ZVideoReportLinuxTest, NoAdaptersGiveNull) {
    ZTemporaryDirectory directory;
    EXPECT_FALSE(reportFor(directory.path())->report());
    DisplayTree tree(directory);
    EXPECT_FALSE(reportFor(tree.root())->report());
    // Only a bus-less card without monitors: nothing to report.
    tree.device("virtual/display0", "", {});
    tree.card("virtual/display0", "card0");
    EXPECT_FALSE(reportFor(tree.root())->report());
}

// GPU readings from stand-in NvAPI and ADL libraries.
namespace {

// A machine with display adapters at bus locations {1, 0}, {3, 0}, {4, 0}
// and {0, 2 << 16} (device 2: NvAPI's slot 2 does not name it).
void layOutGPUs(DisplayTree& tree) {
    for (const char* device : {"0000:00:01.0/0000:01:00.0", "0000:00:03.0/0000:03:00.0", "0000:00:04.0/0000:04:00.0",
                               "0000:00:02.0"}) {
        const std::string path = std::string("pci0000:00/") + device;
        tree.device(path, "pci", {{"vendor", "0x1002"}, {"device", "0x73bf"}});
        tree.card(path, std::string("card") + std::to_string(tree.cards++));
    }
}

template <typename State>
State* stateOf(const char* library, const char* name) {
    void* handle = dlopen(library, RTLD_NOW);
    State* state = handle ? static_cast<State*>(dlsym(handle, name)) : nullptr;
    if (state)
        memset(state, 0, sizeof *state);
    return state;
}

ZVideoReportLinux::Libraries libraries(const char* nvapi, const char* adl, const char* adlAlt = "/nonexistent/adl2.so") {
    return {nvapi, adl, adlAlt};
}

// The readings of each adapter in card order ("-" for none), as
// "temperature core memory".
std::vector<std::string> readingsOf(ZObject* result) {
    std::vector<std::string> out;
    ZArray* adapters = ZConformsTo<ZArray>(result);
    for (uint64_t i = 0; adapters && i < adapters->count(); ++i) {
        ZDictionary* adapter = at(adapters, i);
        out.push_back(text(adapter, kZSystemReportVideoGPUTemperatureC) + " " +
                      text(adapter, kZSystemReportVideoGPUClockFrequencyCoreHz) + " " +
                      text(adapter, kZSystemReportVideoGPUClockFrequencyMemoryHz));
    }
    return out;
}

}  // namespace

TEST(ZVideoReportLinuxTest, NvAPIReadings) {
    ZTemporaryDirectory directory;
    DisplayTree tree(directory);
    layOutGPUs(tree);
    auto* nv = stateOf<FakeNvAPIState>(TELVANE_FAKE_NVAPI, "fakeNvAPI");
    ASSERT_TRUE(nv);
    const FakeNvGPU full{0, 61, 0, 1, 1500000, 1, 7000000, 0, 1, 0, 0};      // 1.5 GHz given in kHz
    const FakeNvGPU clocksFail{0, 40, -1, 1, 900000, 1, 900000, 0, 4, 0, 0};  // temperature only
    const FakeNvGPU elsewhere{0, 50, 0, 1, 1000, 0, 0, 0, 0, 0, 2};           // bus 0 slot 2: no adapter
    const FakeNvGPU nothing{-1, 0, -1, 0, 0, 0, 0, -1, 3, -1, 0};             // no reading: not located
    const FakeNvGPU memoryOnly{0, 0, 0, 0, 0, 1, 5000, 0, 3, 0, 0};

    const struct {
        const char* what;
        uint32_t missing;
        int32_t initializeStatus, enumStatus, unloadStatus;
        std::vector<FakeNvGPU> gpus;
        std::vector<std::string> readings;  // cards 0 to 3 ({1,0}, {3,0}, {4,0}, {0,2<<16})
        std::vector<std::string> logged;
    } cases[] = {
        {"every branch of a run",
         0, 0, 0, 0, {full, clocksFail, elsewhere, nothing},
         {"61 1500000000 7000000000", "- - -", "40 - -", "- - -"},
         {"failed to get gpu freq with status -1.", "we don't have info about device at bus/slot (0, 2).",
          "failed to get gpu temp with status -1."}},
        {"present flags only", 0, 0, 0, 0, {memoryOnly}, {"- - -", "0 - 5000000", "- - -", "- - -"}, {}},
        {"no clock entry point", FakeNvClocks, 0, 0, 0, {full}, {"61 - -", "- - -", "- - -", "- - -"},
         {"failed to get gpu freq with status -3."}},
        {"no bus id entry point", FakeNvBus, 0, 0, 0, {full}, {"- - -", "- - -", "- - -", "- - -"},
         {"failed to get bus id with status -3."}},
        {"no slot entry point", FakeNvSlot, 0, 0, 0, {full}, {"- - -", "- - -", "- - -", "- - -"},
         {"failed to get bus slot id with status -3."}},
        {"initialize fails", 0, -6, 0, 0, {full}, {"- - -", "- - -", "- - -", "- - -"},
         {"NvAPI failed to initialize with status -6."}},
        {"no initialize entry point", FakeNvInitialize, 0, 0, 0, {full}, {"- - -", "- - -", "- - -", "- - -"},
         {"NvAPI failed to initialize with status -3."}},
        {"enumeration fails, unload still runs", 0, 0, -1, -7, {full}, {"- - -", "- - -", "- - -", "- - -"},
         {"failed to get physical GPU handles with status -1.", "failed to unload NvAPI with status -7."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        memset(nv, 0, sizeof *nv);
        nv->missing = c.missing;
        nv->initializeStatus = c.initializeStatus;
        nv->enumStatus = c.enumStatus;
        nv->unloadStatus = c.unloadStatus;
        nv->gpuCount = static_cast<uint32_t>(c.gpus.size());
        std::copy(c.gpus.begin(), c.gpus.end(), nv->gpus);
        ZLogCapture log;
        ZRef<ZObject> result =
            ZVideoReportLinux::createWithRoot(tree.root(), kPCIIDs, libraries(TELVANE_FAKE_NVAPI, "/nonexistent/adl.so"))
                ->report();
        EXPECT_EQ(readingsOf(result.get()), c.readings);
        const std::string lines = log.text();
        for (const std::string& line : c.logged)
            EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
        EXPECT_EQ(nv->badRecords, 0);
        EXPECT_EQ(nv->unloadCalls, c.initializeStatus == 0 && c.missing != FakeNvInitialize ? 1 : 0);
    }
}

TEST(ZVideoReportLinuxTest, ADLReadings) {
    ZTemporaryDirectory directory;
    DisplayTree tree(directory);
    layOutGPUs(tree);
    auto* adl = stateOf<FakeADLState>(TELVANE_FAKE_ADL, "fakeADL");
    ASSERT_TRUE(adl);
    // index, bus, device, idStatus, id, capsStatus, supported, version, clockStatus, core, memory,
    // thermalStatus, domain, temperatureStatus, milli, od6Capabilities
    const FakeADLAdapter adapters[] = {
        {0, 3, 0, 0, 100, 0, 1, 5, 0, 120000, 87500, 0, 1, 0, 45500, 0},  // 45 °C, 1.2 GHz
        {1, 3, 0, 0, 100, 0, 1, 5, 0, 99999, 99999, 0, 1, 0, 99000, 0},   // same id: first index wins
        {2, 4, 0, 0, 200, 0, 1, 5, 0, 50000, 10000, 0, 2, 0, 70000, 0},   // domain 2: clocks only
        {3, 1, 0, 0, 0, 0, 1, 5, 0, 1, 1, 0, 1, 0, 1000, 0},              // id 0: not AMD
        {4, 1, 0, 0, 300, 0, 1, 8, 0, 1, 1, 0, 1, 0, 1000, 0},            // Overdrive 8
        {5, 9, 0, 0, 400, 0, 1, 7, 0, 100, 100, 0, 1, 0, 30000, 0},       // no adapter at {9, 0}
        {6, 1, 0, 0, 500, 0, 0, 5, 0, 1, 1, 0, 1, 0, 1000, 0},            // not supported
        {7, 1, 0, 0, 600, -1, 1, 5, 0, 1, 1, 0, 1, 0, 1000, 0},           // caps fail
    };
    memset(adl, 0, sizeof *adl);
    adl->count = 8;
    std::copy(std::begin(adapters), std::end(adapters), adl->adapters);
    {
        ZLogCapture log;
        ZRef<ZObject> result =
            ZVideoReportLinux::createWithRoot(tree.root(), kPCIIDs,
                                              libraries("/nonexistent/nvapi.so", "/nonexistent/adl.so", TELVANE_FAKE_ADL))
                ->report();
        EXPECT_EQ(readingsOf(result.get()),
                  (std::vector<std::string>{"- - -", "45 1200000000 875000000", "- 500000000 100000000", "- - -"}));
        const std::string lines = log.text();
        for (const char* line : {"failed to load adl.so.", "NvAPI failed to initialize with status -2.",
                                 "memory alloc for 64 bytes.", "overdrive5: wrong thermal domain 2 for adapter 2.",
                                 "adapter with index 3 is not AMD, skipping.", "overdrive version 8 is not supported.",
                                 "we don't have info about device at bus/slot (9, 0).",
                                 "failed to get overdrive caps for index 7 with error -1."})
            EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
        EXPECT_EQ(adl->connectedOnly, 1);
        EXPECT_EQ(adl->destroyCalls, 1);
        EXPECT_EQ(adl->badRecords, 0);
    }

    // One adapter at {3, 0} by Overdrive version and what fails.
    const struct {
        const char* what;
        FakeADLAdapter adapter;
        const char* readings;
        const char* logged;
    } single[] = {
        {"Overdrive 6", {0, 3, 0, 0, 1, 0, 1, 6, 0, 30000, 20000, 0, 0, 0, 52999, 1}, "52 300000000 200000000", ""},
        {"Overdrive 6 without thermal controller", {0, 3, 0, 0, 1, 0, 1, 6, 0, 30000, 20000, 0, 0, 0, 52999, 2},
         "- 300000000 200000000", "overdrive6: adapter 0 doesn't have thermal controller."},
        {"Overdrive 6 caps fail", {0, 3, 0, 0, 1, 0, 1, 6, 0, 30000, 20000, -4, 0, 0, 52999, 1},
         "- 300000000 200000000", "overdrive6: failed to get thermal controller caps for adapter 0 with error -4."},
        {"OverdriveN", {0, 3, 0, 0, 1, 0, 1, 7, 0, 180000, 100000, 0, 0, 0, 65000, 0}, "65 1800000000 1000000000", ""},
        {"OverdriveN temperature fails", {0, 3, 0, 0, 1, 0, 1, 7, 0, 180000, 100000, 0, 0, -2, 65000, 0},
         "- 1800000000 1000000000", "overdriveN: failed to get temperature for adapter 0 with error -2."},
        {"OverdriveN status fails", {0, 3, 0, 0, 1, 0, 1, 7, -8, 180000, 100000, 0, 0, 0, 65000, 0}, "65 - -",
         "overdriveN: failed to get performance status for adapter 0 with error -8."},
        {"Overdrive 5 clocks fail", {0, 3, 0, 0, 1, 0, 1, 5, -1, 1, 1, 0, 1, 0, 45500, 0}, "45 - -",
         "overdrive5: failed to get card clocks for adapter index 0 with error -1."},
        {"Overdrive 5 temperature fails", {0, 3, 0, 0, 1, 0, 1, 5, -1, 1, 1, 0, 1, -9, 45500, 0}, "- - -",
         "overdrive5: failed to get gpu temperature for adapter index with error -9."},
        {"id fails", {0, 3, 0, -3, 1, 0, 1, 5, 0, 1, 1, 0, 1, 0, 45500, 0}, "- - -",
         "failed to get adapter id for index 0 with error -3."},
    };
    for (const auto& c : single) {
        SCOPED_TRACE(c.what);
        memset(adl, 0, sizeof *adl);
        adl->count = 1;
        adl->adapters[0] = c.adapter;
        ZLogCapture log;
        ZRef<ZObject> result =
            ZVideoReportLinux::createWithRoot(tree.root(), kPCIIDs, libraries("/nonexistent/nvapi.so", TELVANE_FAKE_ADL))
                ->report();
        EXPECT_EQ(readingsOf(result.get())[1], c.readings);
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        EXPECT_EQ(adl->badRecords, 0);
    }
}

// The library's own failures: each logged, no readings, the context closed
// only when it was opened.
TEST(ZVideoReportLinuxTest, ADLLibraryFailures) {
    ZTemporaryDirectory directory;
    DisplayTree tree(directory);
    layOutGPUs(tree);
    const FakeADLAdapter adapter{0, 3, 0, 0, 1, 0, 1, 5, 0, 120000, 87500, 0, 1, 0, 45500, 0};
    const struct {
        const char* what;
        const char* library;
        int32_t createResult, destroyResult, numberStatus, infoStatus;
        int32_t destroyCalls;
        const char* logged;
    } cases[] = {
        {"no Overdrive entry points", TELVANE_FAKE_ADL_BASE, 0, 0, 0, 0, 1, "Overdrive5 functions not loaded."},
        {"no caps entry point", TELVANE_FAKE_ADL_NO_CAPS, 0, 0, 0, 0, 0, "AMD ADL functions not loaded."},
        {"create fails", TELVANE_FAKE_ADL, -5, 0, 0, 0, 0, "failed to initialize AMD ADL with result -5."},
        {"destroy fails", TELVANE_FAKE_ADL, 0, -2, -1, 0, 1, "failde to shutdown AMD ADL with result -2."},
        {"count fails", TELVANE_FAKE_ADL, 0, 0, -1, 0, 1, "failed to get adapters number with error -1."},
        {"records fail", TELVANE_FAKE_ADL, 0, 0, 0, -1, 1, "failed to get adapter info with error -1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* adl = stateOf<FakeADLState>(c.library, "fakeADL");
        ASSERT_TRUE(adl);
        adl->count = 1;
        adl->adapters[0] = adapter;
        adl->createResult = c.createResult;
        adl->destroyResult = c.destroyResult;
        adl->numberStatus = c.numberStatus;
        adl->infoStatus = c.infoStatus;
        ZLogCapture log;
        ZRef<ZObject> result =
            ZVideoReportLinux::createWithRoot(tree.root(), kPCIIDs, libraries("/nonexistent/nvapi.so", c.library))
                ->report();
        EXPECT_EQ(readingsOf(result.get())[1], "- - -");
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        EXPECT_EQ(adl->destroyCalls, c.destroyCalls);
    }
}

// Without the vendors' libraries each pass logs once and adds nothing; a
// library named by a relative path is not loaded even where it lies.
TEST(ZVideoReportLinuxTest, LibrariesLoadOnlyFromAbsolutePaths) {
    ZTemporaryDirectory directory;
    DisplayTree tree(directory);
    layOutGPUs(tree);
    auto* nv = stateOf<FakeNvAPIState>(TELVANE_FAKE_NVAPI, "fakeNvAPI");
    auto* adl = stateOf<FakeADLState>(TELVANE_FAKE_ADL, "fakeADL");
    ASSERT_TRUE(nv && adl);
    nv->gpuCount = 1;
    nv->gpus[0] = FakeNvGPU{0, 61, 0, 1, 1500000, 1, 7000000, 0, 1, 0, 0};
    adl->count = 1;
    adl->adapters[0] = FakeADLAdapter{0, 3, 0, 0, 1, 0, 1, 5, 0, 120000, 87500, 0, 1, 0, 45500, 0};

    const std::string nvapi = TELVANE_FAKE_NVAPI, adlPath = TELVANE_FAKE_ADL;
    const std::string folder = nvapi.substr(0, nvapi.rfind('/'));
    ASSERT_EQ(folder, adlPath.substr(0, adlPath.rfind('/')));
    char previous[4096];
    ASSERT_TRUE(getcwd(previous, sizeof previous));
    ASSERT_EQ(chdir(folder.c_str()), 0);
    const std::string relativeNv = "./" + nvapi.substr(nvapi.rfind('/') + 1);
    const std::string relativeADL = "./" + adlPath.substr(adlPath.rfind('/') + 1);
    std::string lines;
    ZRef<ZObject> result;
    {
        ZLogCapture log;
        result = ZVideoReportLinux::createWithRoot(tree.root(), kPCIIDs,
                                                   {relativeNv, relativeADL, adlPath.substr(adlPath.rfind('/') + 1)})
                     ->report();
        lines = log.text();
    }
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(readingsOf(result.get()), (std::vector<std::string>{"- - -", "- - -", "- - -", "- - -"}));
    EXPECT_EQ(adl->createCalls, 0);
    auto occurrences = [&](const std::string& line) {
        size_t n = 0;
        for (size_t at = lines.find(line); at != std::string::npos; at = lines.find(line, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(occurrences("NvAPI failed to initialize with status -2."), 1u) << lines;
    EXPECT_EQ(occurrences("failed to load libFakeADL.so."), 1u) << lines;
    EXPECT_EQ(occurrences("failed to load libFakeADL.so, skipping AMD check."), 1u) << lines;
}

// Links that climb out or back to a parent, files that are links or too
// long, odd modes and a card with 1,030 connectors: the walk stays bounded
// and reads nothing outside the tree.
TEST(ZVideoReportLinuxTest, HostileTreesStayBounded) {
    ZTemporaryDirectory directory;
    DisplayTree tree(directory);
    symlink("../../../../../../../../etc", tree.sys("class/drm/card0").c_str());

    const std::string gpu = "pci0000:00/0000:00:02.0";
    tree.device(gpu, "pci", {{"vendor", "0x8086"}, {"device", "0x3e92"}, {"resource", "0x1 0x0 0x200\nnot a line"}});
    tree.card(gpu, "card1");
    const std::string card = "devices/" + gpu + "/drm/card1";
    symlink("..", tree.sys(card + "/card1-loop").c_str());
    tree.connector(gpu, "card1", "DP-1", "connected", "", "wide\n");
    ZWriteFile(directory / "long.edid", std::string(40000, 'x'));
    symlink((directory / "long.edid").c_str(), tree.sys(card + "/card1-DP-1/edid").c_str());
    tree.connector(gpu, "card1", "DP-2", "connected", directory / "long.edid", "x1080\n");

    // A card whose device link is absolute: no device, still reported with
    // its monitor.
    std::filesystem::create_directories(tree.sys("devices/virtual/drm/card2"));
    ZWriteFile(tree.sys("devices/virtual/drm/card2/uevent"), "DEVNAME=dri/card2\n");
    symlink("/sys/devices/pci0000:00/0000:00:02.0", tree.sys("devices/virtual/drm/card2/device").c_str());
    symlink("../../devices/virtual/drm/card2", tree.sys("class/drm/card2").c_str());
    for (int n = 0; n < 1030; ++n) {
        const std::string folder = tree.sys("devices/virtual/drm/card2/card2-Virtual-" + std::to_string(n));
        std::filesystem::create_directories(folder);
        ZWriteFile(folder + "/status", "connected\n");
    }

    ZRef<ZObject> result = reportFor(tree.root())->report();
    ZArray* adapters = ZConformsTo<ZArray>(result.get());
    ASSERT_TRUE(adapters);
    ASSERT_EQ(adapters->count(), 2u);
    // No memory from the inverted region, no EDID through the link or past
    // the limit, no size from the odd modes.
    EXPECT_EQ(ZReportJSON(at(adapters, 0)),
              "{\"kZSystemReportVideoDisplays\":[{\"uid\":\"" +
                  uidOf("/sys/devices/" + gpu + "/drm/card1/card1-DP-1") + "\"},{\"uid\":\"" +
                  uidOf("/sys/devices/" + gpu + "/drm/card1/card1-DP-2") +
                  "\"}],\"kZSystemReportVideoGPUModel\":\"Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]\","
                  "\"uid\":\"" +
                  uidOf("/dev/dri/card1") + "\"}");
    ZArray* many = displaysOf(at(adapters, 1));
    ASSERT_TRUE(many);
    EXPECT_LE(many->count(), ZDisplayAdaptersLinux::kListingLimit);
    EXPECT_GT(many->count(), 1000u);  // all but the few the listing limit leaves out
}
