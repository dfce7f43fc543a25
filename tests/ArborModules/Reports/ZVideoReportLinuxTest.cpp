#include "ArborModules/Reports/ZVideoReportLinux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborFoundation/Values/ZValue.h"
#include "ArborModules/Reports/ReportTreeJSON.h"
#include "ArborModules/Reports/ZReportHelpers.h"
#include "ArborModules/Reports/ZReportKeys.h"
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
