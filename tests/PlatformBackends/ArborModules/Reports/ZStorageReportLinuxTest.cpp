#include "PlatformBackends/ArborModules/Reports/ZStorageReportLinux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Reports/ZReportHelpers.h"
#include "ArborModules/Reports/ZReportKeys.h"
#include "Platform/WMI/ZWbemAccessorFake.h"
#include "Platform/WMI/ZWbemStorage.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

MObject* key(const char* name) { return ZString::constant(name).get(); }

ZDictionary* at(ZArray* array, uint64_t index) {
    return array && index < array->count() ? ZConformsTo<ZDictionary>(array->objectAtIndexUnretained(index)) : nullptr;
}

// "true", "false" or "-" for a missing boolean.
std::string flag(ZDictionary* entry, const char* name) {
    ZRef<ZNumber> value = entry ? entry->numberForKey(key(name)) : nullptr;
    return value ? (value->boolValue() ? "true" : "false") : "-";
}

int64_t number(ZDictionary* entry, const char* name) {
    ZRef<ZNumber> value = entry ? entry->numberForKey(key(name)) : nullptr;
    return value ? value->longLongValue() : -1;
}

std::string text(ZDictionary* entry, const char* name) {
    ZRef<ZString> value = entry ? entry->stringForKey(key(name)) : nullptr;
    return value ? value->UTF8String() : "-";
}

std::string uidOf(const std::string& text) {
    ZRef<ZString> uid = ZReportUID(ZTestString(text).get());
    return uid ? uid->UTF8String() : "";
}

ZWbemVariant capabilities(std::vector<int64_t> values) {
    std::vector<ZWbemVariant> elements;
    for (int64_t value : values)
        elements.push_back(ZWbemVariant::int16(value));
    return ZWbemVariant::array(kZVariantInt16, elements);
}

std::string diskQuery(const std::string& escapedID) {
    return "ASSOCIATORS OF {Win32_DiskDrive.DeviceID=\"" + escapedID + "\"} WHERE AssocClass = Win32_DiskDriveToDiskPartition";
}

std::string partitionQuery(const std::string& id) {
    return "ASSOCIATORS OF {Win32_DiskPartition.DeviceID=\"" + id + "\"} WHERE AssocClass = Win32_LogicalDiskToPartition";
}

}  // namespace

// Disks that cannot be opened take their SMART facts from the inventory;
// partitions and logical disks as the associations give them; the startup
// disk by the system drive.
TEST(ZStorageReportLinuxTest, FromTheInventory) {
    ZRef<ZWbemAccessorFake> inventory = ZWbemAccessorFake::create();
    EXPECT_FALSE(ZStorageReportLinux::reportFrom(inventory.get()));
    EXPECT_FALSE(ZStorageReportLinux::reportFrom(nullptr));
    inventory->answers["SELECT SystemDrive FROM Win32_OperatingSystem"] = {{{"SystemDrive", ZWbemVariant::string(" / ")}}};
    // Drive numbers no disk of this machine has: nothing is opened.
    struct Case {
        std::vector<int64_t> capabilities;
        const char* status;
        const char* capable;
        const char* healthy;
    } cases[] = {
        {{3, 4, 10}, "OK", "true", "true"},   {{3, 4, 10}, "Pred Fail", "true", "false"},
        {{3, 4, 10}, "Degraded", "true", "false"}, {{3, 4, 10}, "Unknown", "true", "-"},
        {{3, 4}, "OK", "false", "-"},         {{}, "Pred Fail", "false", "-"},
    };
    std::vector<ZWbemRecord> disks;
    for (size_t i = 0; i < std::size(cases); ++i) {
        disks.push_back({{"DeviceID", ZWbemVariant::string("\\\\.\\PHYSICALDRIVE" + std::to_string(900 + i))},
                         {"Capabilities", capabilities(cases[i].capabilities)},
                         {"Status", ZWbemVariant::string(cases[i].status)}});
    }
    disks[0].push_back({"Model", ZWbemVariant::string("WDC WD10EZEX-08WN4A0")});
    disks[0].push_back({"Size", ZWbemVariant::uint64(1000204886016)});
    disks[0].push_back({"InterfaceType", ZWbemVariant::string("IDE")});
    disks.push_back({{"Model", ZWbemVariant::string("no device id: skipped")}});
    inventory->answers["SELECT * FROM Win32_DiskDrive"] = disks;
    inventory->answers[diskQuery("\\\\\\\\.\\\\PHYSICALDRIVE900")] = {
        {{"DeviceID", ZWbemVariant::string("Disk #0, Partition #0")},
         {"Name", ZWbemVariant::string("Disk #0, Partition #0")},
         {"PrimaryPartition", ZWbemVariant::boolean(true)},
         {"BootPartition", ZWbemVariant::boolean(false)},
         {"Size", ZWbemVariant::uint64(4096)},
         {"Type", ZWbemVariant::string("GPT: Basic Data")}},
        {{"DeviceID", ZWbemVariant::string("Disk #0, Partition #1")}}};
    inventory->answers[partitionQuery("Disk #0, Partition #0")] = {
        {{"DeviceID", ZWbemVariant::string("/")}, {"Name", ZWbemVariant::string("/")},
         {"Size", ZWbemVariant::uint64(3000)}, {"FreeSpace", ZWbemVariant::uint64(1000)},
         {"FileSystem", ZWbemVariant::string("ext4")}},
        {{"DeviceID", ZWbemVariant::string("/data")}, {"Name", ZWbemVariant::string("/data")}},
        {{"DeviceID", ZWbemVariant::string("vol")}, {"VolumeName", ZWbemVariant::string("  Backup \t")}},
        {{"DeviceID", ZWbemVariant::string("blank")}, {"VolumeName", ZWbemVariant::string("   ")}}};

    ZDebugCapture capture;
    const int32_t level = ZDebugLevel();
    ZDebugSetLevel(3);
    ZRef<ZMutableArray> report = ZStorageReportLinux::reportFrom(inventory.get());
    ZDebugSetLevel(level);
    ASSERT_TRUE(report);
    ASSERT_EQ(report->count(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].status);
        ZDictionary* disk = at(report.get(), i);
        EXPECT_EQ(text(disk, "uid"), uidOf("\\\\.\\PHYSICALDRIVE" + std::to_string(900 + i)));
        EXPECT_EQ(flag(disk, kZSystemReportStorageHardDiskSMARTCapable), cases[i].capable);
        EXPECT_EQ(flag(disk, kZSystemReportStorageHardDiskSMARTStatus), cases[i].healthy);
        EXPECT_FALSE(disk->objectForKey(key(kZSystemReportStorageHardDiskSMARTFailedAttributes)));
        // A refused partition query leaves an empty list.
        ZRef<ZArray> partitions = disk->arrayForKey(key(kZSystemReportStorageHardDiskPartitions));
        ASSERT_TRUE(partitions);
        EXPECT_EQ(partitions->count(), i == 0 ? 2u : 0u);
    }
    EXPECT_EQ(capture.count("cannot open disk drive \\\\.\\PHYSICALDRIVE900 handle with error 0x2."), 1u);
    EXPECT_EQ(capture.count("no partition info for \\\\.\\PHYSICALDRIVE901."), 1u);
    EXPECT_EQ(capture.count("no logical disks info for \\\\.\\PHYSICALDRIVE900."), 1u);

    ZDictionary* disk = at(report.get(), 0);
    EXPECT_EQ(text(disk, kZSystemReportStorageHardDiskModel), "WDC WD10EZEX-08WN4A0");
    EXPECT_EQ(text(disk, kZSystemReportStorageHardDiskInterface), "IDE");
    EXPECT_EQ(number(disk, kZSystemReportStorageHardDiskSize), 1000204886016);
    EXPECT_EQ(text(disk, kZSystemReportStorageHardDiskSerial), "-");
    ZRef<ZArray> partitions = disk->arrayForKey(key(kZSystemReportStorageHardDiskPartitions));
    ZDictionary* partition = at(partitions.get(), 0);
    EXPECT_EQ(text(partition, "uid"), uidOf("Disk #0, Partition #0"));
    EXPECT_EQ(text(partition, kZSystemReportStoragePartitionName), "Disk #0, Partition #0");
    EXPECT_EQ(text(partition, kZSystemReportStoragePartitionType), "GPT: Basic Data");
    EXPECT_EQ(flag(partition, kZSystemReportStoragePartitionIsPrimary), "true");
    EXPECT_EQ(flag(partition, kZSystemReportStoragePartitionIsBootable), "false");
    EXPECT_EQ(number(partition, kZSystemReportStoragePartitionSize), 4096);
    ZRef<ZArray> logical = partition->arrayForKey(key(kZSystemReportStoragePartitionLogicalDisks));
    ASSERT_TRUE(logical);
    ASSERT_EQ(logical->count(), 4u);
    const struct {
        const char* label;
        const char* startup;
        int64_t total, free;
        const char* fileSystem;
    } expected[] = {{"/", "true", 3000, 1000, "ext4"},
                    {"/data", "false", -1, -1, "-"},
                    {"Backup", "-", -1, -1, "-"},
                    {"-", "-", -1, -1, "-"}};
    for (size_t i = 0; i < std::size(expected); ++i) {
        ZDictionary* entry = at(logical.get(), i);
        EXPECT_EQ(text(entry, kZSystemReportStorageLogicalDiskLabel), expected[i].label) << i;
        EXPECT_EQ(flag(entry, kZSystemReportStorageLogicalDiskIsStartup), expected[i].startup) << i;
        EXPECT_EQ(number(entry, kZSystemReportStorageLogicalDiskSpaceTotal), expected[i].total) << i;
        EXPECT_EQ(number(entry, kZSystemReportStorageLogicalDiskSpaceFree), expected[i].free) << i;
        EXPECT_EQ(text(entry, kZSystemReportStorageLogicalDiskFileSystem), expected[i].fileSystem) << i;
    }
    // The second partition's logical-disk query is refused: an empty list.
    ZRef<ZArray> none = at(partitions.get(), 1)->arrayForKey(key(kZSystemReportStoragePartitionLogicalDisks));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->count(), 0u);
}

// A loop device made here (64 MB, two partitions, ext4 with a label on the
// first, mounted) is reported as lsblk and findmnt show it; it has no ATA
// pass-through, so the disk itself says SMART is not available.
TEST(ZStorageReportLinuxTest, ALoopDeviceAsLsblkAndFindmntShowIt) {
    if (geteuid() != 0)
        GTEST_SKIP() << "loop devices and mounts need root";
    ZTemporaryDirectory folder;
    const std::string image = folder / "disk.img";
    ASSERT_TRUE(ZRunPeerCommand("truncate -s 64M " + image).ok);
    ZPeerOutput attached = ZRunPeerCommand("losetup -f --show -P " + image + " 2>&1");
    ASSERT_TRUE(attached.ok) << attached.text;
    std::string loop = attached.text.substr(0, attached.text.find('\n'));
    const std::string mountPoint = folder / "mnt";
    // Undone at the end, whatever happens.
    struct Cleanup {
        std::string loop, mountPoint;
        ~Cleanup() {
            (void)ZRunPeerCommand("umount " + mountPoint + " 2>/dev/null");
            (void)ZRunPeerCommand("losetup -d " + loop);
        }
    } cleanup{loop, mountPoint};
    ZPeerOutput made = ZRunPeerCommand("printf 'label: dos\\n,24M,83\\n,,83\\n' | sfdisk -q " + loop + " 2>&1 && "
                                       // The table as the kernel knows it, now (not when a rescan ends).
                                       "partx -u " + loop + " 2>&1 && "
                                       "mkfs.ext4 -q -L telvane-test " + loop + "p1 2>&1 && "
                                       "mkdir " + mountPoint + " && mount " + loop + "p1 " + mountPoint + " 2>&1");
    ASSERT_TRUE(made.ok) << made.text;

    // What the system's tools say.
    const std::string script = folder / "show.py";
    ASSERT_TRUE(ZWriteFile(script, R"PY(
import json, subprocess, sys
disk = json.loads(subprocess.check_output(['lsblk', '-J', '-b', '-o', 'NAME,SIZE,TYPE', sys.argv[1]]))['blockdevices'][0]
print('disk', disk['size'], ' '.join(str(p['size']) for p in disk.get('children', [])))
fs = json.loads(subprocess.check_output(['findmnt', '-J', '-b', '-o', 'TARGET,FSTYPE,SIZE,AVAIL', sys.argv[2]]))['filesystems'][0]
print('mount', fs['target'], fs['fstype'], fs['size'], fs['avail'])
)PY"));
    ZPeerOutput tools = ZRunPeerCommand("/usr/bin/python3 " + script + " " + loop + " " + mountPoint + " 2>&1");
    ASSERT_TRUE(tools.ok) << tools.text;

    // The loop device's place among the disks.
    std::string deviceID;
    for (int n = 0; n < 64 && deviceID.empty(); ++n) {
        const std::string id = "\\\\.\\PHYSICALDRIVE" + std::to_string(n);
        if (ZWbemStorage::nodeForDeviceID("", id) == loop)
            deviceID = id;
    }
    ASSERT_FALSE(deviceID.empty());

    ZDebugCapture capture;
    const int32_t level = ZDebugLevel();
    ZDebugSetLevel(3);
    ZRef<ZMutableArray> report = ZStorageReportLinux::reportFrom(ZWbemAccessor::create().get());
    ZDebugSetLevel(level);
    ASSERT_TRUE(report);
    ZDictionary* disk = nullptr;
    for (uint64_t i = 0; i < report->count(); ++i) {
        if (text(at(report.get(), i), "uid") == uidOf(deviceID))
            disk = at(report.get(), i);
    }
    ASSERT_TRUE(disk);
    EXPECT_EQ(flag(disk, kZSystemReportStorageHardDiskSMARTCapable), "false");
    EXPECT_EQ(flag(disk, kZSystemReportStorageHardDiskSMARTStatus), "-");
    EXPECT_EQ(capture.count("cannot get smart version for drive " + deviceID + " with error  0x"), 1u) << capture.text();
    ZRef<ZArray> partitions = disk->arrayForKey(key(kZSystemReportStorageHardDiskPartitions));
    ASSERT_TRUE(partitions);
    std::string ours = "disk " + std::to_string(number(disk, kZSystemReportStorageHardDiskSize));
    for (uint64_t i = 0; i < partitions->count(); ++i)
        ours += " " + std::to_string(number(at(partitions.get(), i), kZSystemReportStoragePartitionSize));
    ZDictionary* first = at(partitions.get(), 0);
    ZRef<ZArray> logical = first ? first->arrayForKey(key(kZSystemReportStoragePartitionLogicalDisks)) : nullptr;
    ASSERT_TRUE(logical);
    ASSERT_EQ(logical->count(), 1u);
    ZDictionary* mounted = at(logical.get(), 0);
    ours += "\nmount " + text(mounted, kZSystemReportStorageLogicalDiskLabel) + " " +
            text(mounted, kZSystemReportStorageLogicalDiskFileSystem) + " " +
            std::to_string(number(mounted, kZSystemReportStorageLogicalDiskSpaceTotal)) + " " +
            std::to_string(number(mounted, kZSystemReportStorageLogicalDiskSpaceFree)) + "\n";
    EXPECT_EQ(ours, tools.text);
    EXPECT_EQ(flag(mounted, kZSystemReportStorageLogicalDiskIsStartup), "false");
    const std::string diskNumber = deviceID.substr(deviceID.find("DRIVE") + 5);
    EXPECT_EQ(text(first, kZSystemReportStoragePartitionName), "Disk #" + diskNumber + ", Partition #0");
    ZDictionary* second = at(partitions.get(), 1);
    EXPECT_EQ(flag(second, kZSystemReportStoragePartitionIsPrimary), "true");
    ZRef<ZArray> unmounted = second ? second->arrayForKey(key(kZSystemReportStoragePartitionLogicalDisks)) : nullptr;
    ASSERT_TRUE(unmounted);
    EXPECT_EQ(unmounted->count(), 0u);
}
