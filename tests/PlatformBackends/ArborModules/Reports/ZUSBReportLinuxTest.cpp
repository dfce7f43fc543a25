#include "PlatformBackends/ArborModules/Reports/ZUSBReportLinux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Reports/ReportTreeJSON.h"
#include "ArborModules/Reports/ZReportHelpers.h"
#include "ArborModules/Reports/ZReportKeys.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

// Lays out a sysfs-shaped USB tree: device folders below sys/devices, each
// named in sys/bus/usb/devices by a relative link as the kernel does.
class USBTree {
public:
    explicit USBTree(const ZTemporaryDirectory& directory) : m_root(directory.path()) {
        std::filesystem::create_directories(m_root + "/sys/bus/usb/devices");
        std::filesystem::create_directories(m_root + "/run/udev/data");
    }
    const std::string& root() const { return m_root; }

    // A device folder (path below sys/devices) with its attributes and a
    // subsystem link; USB devices and controllers get their bus link.
    void device(const std::string& path, const std::string& subsystem,
                const std::map<std::string, std::string>& attributes) {
        const std::string folder = m_root + "/sys/devices/" + path;
        std::filesystem::create_directories(folder);
        ZWriteFile(folder + "/uevent", "");
        symlink(("/sys/bus/" + subsystem).c_str(), (folder + "/subsystem").c_str());
        for (const auto& [name, value] : attributes)
            ZWriteFile(folder + "/" + name, value + "\n");
        const std::string name = path.substr(path.rfind('/') + 1);
        if (subsystem == "usb" && attributes.count("idVendor")) {
            symlink(("../../../devices/" + path).c_str(), (m_root + "/sys/bus/usb/devices/" + name).c_str());
        }
    }
    void file(const std::string& path, const std::string& contents) {
        std::filesystem::create_directories(std::filesystem::path(m_root + "/" + path).parent_path());
        ZWriteFile(m_root + "/" + path, contents);
    }
    // udev's database line for a device without a node.
    void model(const std::string& subsystem, const std::string& name, const std::string& model) {
        ZWriteFile(m_root + "/run/udev/data/+" + subsystem + ":" + name, "E:ID_MODEL_FROM_DATABASE=" + model + "\n");
    }

private:
    std::string m_root;
};

std::map<std::string, std::string> hub(const char* version, const char* ports, const char* product) {
    return {{"idVendor", "1d6b"}, {"idProduct", "0002"}, {"bcdDevice", "0601"}, {"version", version},
            {"speed", "480"},     {"bDeviceClass", "09"}, {"maxchild", ports},  {"product", product}};
}

std::map<std::string, std::string> device(const char* vendor, const char* product, const char* release,
                                          const char* version, const char* speed) {
    return {{"idVendor", vendor}, {"idProduct", product}, {"bcdDevice", release}, {"version", version},
            {"speed", speed},     {"bDeviceClass", "00"}};
}

ZRef<ZObject> reportOf(const std::string& root) { return ZUSBReportLinux::createWithRoot(root)->report(); }

// A machine with a USB 2 and a USB 3 root hub on one PCI controller and a
// controller without PCI parent and nothing plugged in.
void layOutMachine(USBTree& tree) {
    const std::string pci = "pci0000:00/0000:00:14.0";
    tree.file("sys/devices/" + pci + "/vendor", "0x8086\n");
    tree.device(pci + "/usb1", "usb", hub(" 2.00", "6", "xHCI Host Controller"));
    tree.device(pci + "/usb2", "usb", hub(" 3.00", "2", "xHCI Host Controller"));
    tree.device("platform/dummy_hcd.0/usb3", "usb", hub(" 2.00", "1", "Dummy host controller"));

    // A receiver with two interfaces, one with a HID function and its input
    // device below a plain folder; endpoints are not function devices.
    auto receiver = device("046d", "c52b", "1201", " 2.00", "12");
    receiver["manufacturer"] = "Logitech";
    receiver["product"] = "USB Receiver";
    tree.device(pci + "/usb1/1-1", "usb", receiver);
    tree.device(pci + "/usb1/1-1/ep_00", "usb", {});
    tree.device(pci + "/usb1/1-1/1-1:1.0", "usb", {});
    tree.model("usb", "1-1:1.0", "Unifying Receiver");
    tree.device(pci + "/usb1/1-1/1-1:1.0/0003:046D:C52B.0001", "hid", {});
    tree.device(pci + "/usb1/1-1/1-1:1.0/0003:046D:C52B.0001/input/input5", "input", {{"name", "Logitech K400"}});
    tree.device(pci + "/usb1/1-1/1-1:1.1", "usb", {});
    tree.model("usb", "1-1:1.1", "Unifying Receiver Mouse");

    // No product string: the description names it; release 0x0100, USB 2.1.
    auto drive = device("0781", "5567", "0100", " 2.10", "480");
    drive["serial"] = "4C530001";
    drive["manufacturer"] = "SanDisk";
    tree.device(pci + "/usb1/1-2", "usb", drive);
    tree.model("usb", "1-2", "Cruzer Blade");

    // An external hub with a mouse and a nameless device with a named child.
    tree.device(pci + "/usb1/1-3", "usb", hub(" 2.00", "4", "USB2.0 Hub"));
    auto mouse = device("093a", "2510", "1234", " 1.10", "1.5");
    mouse["product"] = "Optical Mouse";
    tree.device(pci + "/usb1/1-3/1-3.1", "usb", mouse);
    tree.device(pci + "/usb1/1-3/1-3.2", "usb", device("1234", "5678", "0001", " 2.00", "12"));
    tree.device(pci + "/usb1/1-3/1-3.2/1-3.2:1.0/input/input9", "input", {{"name", "Hidden"}});

    // A device whose descriptor cannot be read is left out.
    tree.device(pci + "/usb1/1-4", "usb", {{"speed", "480"}});
    // A SuperSpeed device on a USB 2 hub's port: no USB 3 flags, speed 2.
    auto stick = device("0951", "1666", "0110", " 3.20", "5000");
    stick["product"] = "DataTraveler 3.0";
    tree.device(pci + "/usb1/1-5", "usb", stick);

    // On the USB 3 hub: SuperSpeed gives 3, high speed stays 2.
    auto disk = device("174c", "55aa", "0100", " 3.10", "5000");
    disk["product"] = "ASM1051 SATA";
    tree.device(pci + "/usb2/2-1", "usb", disk);
    auto camera = device("046d", "0825", "0012", " 2.00", "480");
    camera["product"] = "Webcam C270";
    tree.device(pci + "/usb2/2-2", "usb", camera);
}

std::string uidOf(const std::string& text) {
    ZRef<ZString> uid = ZReportUID(ZString::stringWithUTF8String(text.c_str()).get());
    return uid ? uid->UTF8String() : "";
}

ZDictionary* entry(MObject* object, std::initializer_list<uint64_t> path) {
    ZDictionary* node = nullptr;
    MObject* current = object;
    for (uint64_t index : path) {
        ZArray* array = ZConformsTo<ZArray>(current);
        if (!array || index >= array->count())
            return nullptr;
        node = ZConformsTo<ZDictionary>(array->objectAtIndexUnretained(index));
        current = node ? node->objectForKey(ZString::constant(kZSystemReportUSBChildren).get()).get() : nullptr;
    }
    return node;
}

std::string text(ZDictionary* node, const char* key) {
    ZRef<ZString> value = node ? node->stringForKey(ZString::constant(key).get()) : nullptr;
    return value ? value->UTF8String() : "-";
}

}  // namespace

TEST(ZUSBReportLinuxTest, VersionAndTypeNumbers) {
    const struct {
        uint16_t bcd;
        const char* text;
        double type;
    } cases[] = {{0x0100, "1.0", 1.0}, {0x0110, "1.1", 1.1}, {0x0200, "2.0", 2.0},  {0x0201, "2.01", 2.0},
                 {0x0210, "2.1", 2.1}, {0x0310, "3.1", 3.1}, {0x1234, "12.34", 2.3}, {0x9999, "99.99", 9.9}};
    for (const auto& c : cases) {
        EXPECT_STREQ(ZUSBReportLinux::versionText(c.bcd)->UTF8String(), c.text) << std::hex << c.bcd;
        EXPECT_DOUBLE_EQ(ZUSBReportLinux::usbTypeNumber(c.bcd), c.type) << std::hex << c.bcd;
    }
}

TEST(ZUSBReportLinuxTest, StringDescriptors) {
    const struct {
        std::vector<uint8_t> bytes;
        const char* text;  // null: refused
    } cases[] = {
        {{8, 3, 'A', 0, 'b', 0, 0xE9, 0}, "Ab\xC3\xA9"},
        {{2, 3}, ""},
        {{8, 3, 'A', 0, 'b', 0, 'c', 0, 'd', 0}, "Abc"},  // bytes past the length stay out
        {{7, 3, 'A', 0, 'b', 0, 'c'}, nullptr},           // odd length
        {{0, 3}, nullptr},                                // zero length
        {{4, 2, 'A', 0}, nullptr},                        // not a string descriptor
        {{10, 3, 'A', 0}, nullptr},                       // length past the bytes read
        {{4}, nullptr},
        {{}, nullptr},
    };
    for (const auto& c : cases) {
        ZRef<ZString> value = ZUSBReportLinux::stringDescriptorText(c.bytes.data(), c.bytes.size());
        if (c.text)
            EXPECT_STREQ(value ? value->UTF8String() : "(null)", c.text);
        else
            EXPECT_FALSE(value) << value->UTF8String();
    }
}

// The report of a fixture tree agrees with the walker written from the
// record tables; the cases the tree holds are pinned here too.
TEST(ZUSBReportLinuxTest, TreeAgreesWithWalker) {
    ZTemporaryDirectory directory;
    USBTree tree(directory);
    layOutMachine(tree);

    ZRef<ZObject> result = reportOf(tree.root());
    ASSERT_TRUE(result);
    ZPeerOutput walker = ZRunReportWalker("usb_tree.py", tree.root());
    ASSERT_TRUE(walker.ok) << walker.text;
    EXPECT_EQ(ZReportJSON(result.get()), walker.text);

    ZArray* controllers = ZConformsTo<ZArray>(result.get());
    ASSERT_EQ(controllers->count(), 3u);
    // Nothing plugged in: no children; no PCI parent: no vendor.
    ZDictionary* idle = entry(result.get(), {2});
    EXPECT_EQ(ZReportJSON(idle), "{\"kZSystemReportUSBName\":\"Dummy host controller\",\"uid\":\"" +
                                     uidOf("/sys/devices/platform/dummy_hcd.0/usb3") + "\"}");
    EXPECT_EQ(text(entry(result.get(), {0}), kZReportUIDKey), uidOf("/sys/devices/pci0000:00/0000:00:14.0/usb1"));

    // Receiver: interface children with names, the HID function below.
    ZDictionary* receiver = entry(result.get(), {0, 0});
    EXPECT_EQ(text(receiver, kZSystemReportUSBName), "USB Receiver");
    EXPECT_EQ(text(receiver, kZSystemReportUSBVersion), "12.01");
    EXPECT_EQ(text(receiver, kZReportUIDKey), uidOf("USB\\VID_046D&PID_C52B\\1-1"));
    EXPECT_EQ(text(entry(result.get(), {0, 0, 0}), kZSystemReportUSBName), "Unifying Receiver");
    EXPECT_EQ(text(entry(result.get(), {0, 0, 1}), kZSystemReportUSBName), "Unifying Receiver Mouse");
    EXPECT_EQ(text(entry(result.get(), {0, 0, 0, 0, 0}), kZSystemReportUSBName), "Logitech K400");
    EXPECT_EQ(text(entry(result.get(), {0, 0, 0, 0, 0}), kZReportUIDKey), uidOf("INPUT\\input5"));

    // Without a product string the description names the device.
    ZDictionary* drive = entry(result.get(), {0, 1});
    EXPECT_EQ(text(drive, kZSystemReportUSBName), "Cruzer Blade");
    EXPECT_EQ(text(drive, kZSystemReportUSBVersion), "1.0");
    EXPECT_EQ(ZReportJSON(drive->objectForKey(ZString::constant(kZSystemReportUSBType).get()).get()), "2.1");

    // The external hub: uid from its hub path, children its ports; the
    // nameless device went with its named child.
    ZDictionary* external = entry(result.get(), {0, 2});
    EXPECT_EQ(text(external, kZReportUIDKey), uidOf("\\\\.\\1-3"));
    EXPECT_EQ(ZConformsTo<ZArray>(external->objectForKey(ZString::constant(kZSystemReportUSBChildren).get()).get())
                  ->count(),
              1u);
    EXPECT_EQ(text(entry(result.get(), {0, 2, 0}), kZSystemReportUSBVersion), "12.34");

    // Speeds: SuperSpeed on a USB 2 port 2, on a USB 3 port 3; high speed 2.
    auto speed = [&](std::initializer_list<uint64_t> path) {
        return ZReportJSON(entry(result.get(), path)->objectForKey(ZString::constant(kZSystemReportUSBSpeed).get()).get());
    };
    EXPECT_EQ(text(entry(result.get(), {0, 3}), kZSystemReportUSBName), "DataTraveler 3.0");
    EXPECT_EQ(speed({0, 3}), "2");
    EXPECT_EQ(speed({1, 0}), "3");
    EXPECT_EQ(speed({1, 1}), "2");
    EXPECT_EQ(speed({0, 2, 0}), "0");
    EXPECT_EQ(speed({0, 0}), "1");
}

TEST(ZUSBReportLinuxTest, NoBusGivesNull) {
    ZTemporaryDirectory directory;
    EXPECT_FALSE(reportOf(directory.path()));
    // An empty bus: an empty list.
    USBTree tree(directory);
    ZRef<ZObject> result = reportOf(tree.root());
    ASSERT_TRUE(ZConformsTo<ZArray>(result.get()));
    EXPECT_EQ(ZConformsTo<ZArray>(result.get())->count(), 0u);
}

// Links back to a parent, a hub claiming 10,000 ports, links that climb out
// of the tree and missing files: the walk stays bounded and agrees with the
// walker where the walker can go.
TEST(ZUSBReportLinuxTest, HostileTreesStayBounded) {
    ZTemporaryDirectory directory;
    USBTree tree(directory);
    const std::string pci = "pci0000:00/0000:00:14.0";
    tree.device(pci + "/usb1", "usb", hub(" 2.00", "10000", "Root"));
    for (int port = 1; port <= 300; ++port) {
        auto gadget = device("1111", "2222", "0100", " 2.00", "480");
        gadget["product"] = "Gadget " + std::to_string(port);
        tree.device(pci + "/usb1/1-" + std::to_string(port), "usb", gadget);
    }
    // A link back to the parent inside a device and inside an interface.
    symlink("..", (tree.root() + "/sys/devices/" + pci + "/usb1/1-1/loop").c_str());
    tree.device(pci + "/usb1/1-2/1-2:1.0", "usb", {});
    symlink("../..", (tree.root() + "/sys/devices/" + pci + "/usb1/1-2/1-2:1.0/up").c_str());
    // A hub without a port count and a controller link that climbs out.
    tree.device(pci + "/usb2", "usb", {{"idVendor", "1d6b"}, {"idProduct", "0003"}, {"bDeviceClass", "09"}});
    symlink("../../../../../../../../etc", (tree.root() + "/sys/bus/usb/devices/usb7").c_str());

    ZRef<ZObject> result = reportOf(tree.root());
    ZArray* controllers = ZConformsTo<ZArray>(result.get());
    ASSERT_TRUE(controllers);
    ASSERT_EQ(controllers->count(), 2u);
    ZDictionary* root = entry(result.get(), {0});
    ZArray* ports = ZConformsTo<ZArray>(root->objectForKey(ZString::constant(kZSystemReportUSBChildren).get()).get());
    ASSERT_TRUE(ports);
    EXPECT_EQ(ports->count(), 255u);
    EXPECT_EQ(text(entry(result.get(), {1}), kZSystemReportUSBName), "-");
    EXPECT_FALSE(entry(result.get(), {1, 0}));
}
