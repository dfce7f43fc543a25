#include "Platform/WMI/ZWbemStorage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/WMI/ZWbemAccessor.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

std::string texts(const std::vector<ZWbemRecord>& records, const char* name) {
    std::string out;
    for (const ZWbemRecord& record : records) {
        for (const ZWbemProperty& property : record) {
            if (property.name == name)
                out += (out.empty() ? "" : "|") +
                       (property.value.type == kZVariantText ? property.value.text
                        : property.value.type == kZVariantBool ? std::string(property.value.integer ? "true" : "false")
                                                              : std::string("null"));
        }
    }
    return out;
}

// A made-up machine: sdb (8:16) and sda (8:0) with partitions, an unbound
// loop device, a RAM disk, an NVMe disk (259:0), and one mount.
class ZWbemStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        disk("sda", "8:0", "2000", {{"sda2", "8:2", "2", "100", "1100"}, {"sda1", "8:1", "1", "1000", "2048"}});
        write("sys/block/sda/device/model", "Disk A\n");
        write("sys/block/sda/device/rev", "1.0\n");
        disk("sdb", "8:16", "4000", {{"sdb5", "8:21", "5", "50", "10"}});
        write("sys/block/sdb/removable", "1\n");
        disk("loop0", "7:0", "0", {});
        disk("ram0", "1:0", "100", {});
        disk("nvme0n1", "259:0", "8", {});
        write("sys/block/nvme0n1/device/serial", "S123\n");
        write("sys/block/nvme0n1/device/firmware_rev", "FW9\n");
        ASSERT_EQ(mkdir((m_root / "mnt").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((m_root / "mnt/my data").c_str(), 0755), 0);
        write("proc/self/mountinfo",
              "30 1 8:1 /sub /mnt/bind rw - ext4 /dev/sda1 rw\n"
              "31 1 8:1 / /mnt/my\\040data rw shared:1 - ext4 /dev/sda1 rw\n"
              "32 1 8:2 / /mnt/other rw - vfat /dev/sda2 rw\n"
              "garbage line\n");
    }
    void write(const std::string& path, const std::string& text) {
        std::string folder = m_root.path();
        size_t at = 0;
        while ((at = path.find('/', at)) != std::string::npos) {
            (void)mkdir((folder + "/" + path.substr(0, at)).c_str(), 0755);  // may exist
            ++at;
        }
        ASSERT_TRUE(ZWriteFile(m_root / path, text));
    }
    struct Part {
        const char* name;
        const char* dev;
        const char* number;
        const char* size;
        const char* start;
    };
    void disk(const std::string& name, const std::string& dev, const std::string& size, std::vector<Part> parts) {
        write("sys/block/" + name + "/dev", dev + "\n");
        write("sys/block/" + name + "/size", size + "\n");
        for (const Part& part : parts) {
            const std::string folder = "sys/block/" + name + "/" + part.name + "/";
            write(folder + "partition", std::string(part.number) + "\n");
            write(folder + "dev", std::string(part.dev) + "\n");
            write(folder + "size", std::string(part.size) + "\n");
            write(folder + "start", std::string(part.start) + "\n");
        }
    }
    std::vector<ZWbemRecord> associated(const std::string& query) {
        std::vector<ZWbemRecord> out;
        EXPECT_TRUE(ZWbemStorage::associatorRecords(m_root.path(), query, out)) << query;
        return out;
    }

    ZTemporaryDirectory m_root;
};

}  // namespace

TEST_F(ZWbemStorageTest, DisksInDeviceOrder) {
    const std::vector<ZWbemRecord> disks = ZWbemStorage::diskDriveRecords(m_root.path());
    EXPECT_EQ(texts(disks, "DeviceID"), "\\\\.\\PHYSICALDRIVE0|\\\\.\\PHYSICALDRIVE1|\\\\.\\PHYSICALDRIVE2");
    EXPECT_EQ(texts(disks, "Model"), "Disk A|null|null");
    EXPECT_EQ(texts(disks, "FirmwareRevision"), "1.0|null|FW9");
    EXPECT_EQ(texts(disks, "SerialNumber"), "null|null|S123");
    EXPECT_EQ(texts(disks, "Size"), "1024000|2048000|4096");
    EXPECT_EQ(texts(disks, "InterfaceType"), "SCSI|SCSI|SCSI");
    EXPECT_EQ(texts(disks, "Status"), "OK|OK|OK");
    EXPECT_EQ(ZWbemStorage::nodeForDeviceID(m_root.path(), "\\\\.\\physicaldrive1"), "/dev/sdb");
    EXPECT_EQ(ZWbemStorage::nodeForDeviceID(m_root.path(), "\\\\.\\PHYSICALDRIVE2"), "/dev/nvme0n1");
    for (const char* id : {"\\\\.\\PHYSICALDRIVE3", "\\\\.\\PHYSICALDRIVE", "\\\\.\\PHYSICALDRIVE1x", "/dev/sda", ""})
        EXPECT_EQ(ZWbemStorage::nodeForDeviceID(m_root.path(), id), "") << id;

    // Through the answerer: the removable disk has capability 7 besides 3, 4.
    ZRef<ZWbemAccessor> accessor = ZWbemAccessor::createWithRoot(m_root.path());
    ZRef<ZArray> objects = accessor->executeQuery(ZTestString("SELECT * FROM Win32_DiskDrive").get());
    ASSERT_TRUE(objects);
    ASSERT_EQ(objects->count(), 3u);
    auto* second = ZConformsTo<ZDictionary>(objects->objectAtIndexUnretained(1));
    ZRef<ZArray> capabilities = second->arrayForKey(ZTestString("Capabilities").get());
    ASSERT_TRUE(capabilities);
    EXPECT_EQ(capabilities->count(), 3u);
    ZRef<ZArray> system = accessor->executeQuery(ZTestString("SELECT SystemDrive FROM Win32_OperatingSystem").get());
    ASSERT_TRUE(system && system->count() == 1);
    EXPECT_EQ(ZTestText(ZConformsTo<ZDictionary>(system->objectAtIndexUnretained(0))
                            ->stringForKey(ZTestString("SystemDrive").get())),
              "/");
}

TEST_F(ZWbemStorageTest, PartitionsAndTheirFileSystems) {
    const std::vector<ZWbemRecord> partitions = associated(
        "ASSOCIATORS OF {Win32_DiskDrive.DeviceID=\"\\\\\\\\.\\\\PHYSICALDRIVE0\"} WHERE AssocClass = "
        "Win32_DiskDriveToDiskPartition");
    EXPECT_EQ(texts(partitions, "DeviceID"), "Disk #0, Partition #0|Disk #0, Partition #1");
    EXPECT_EQ(texts(partitions, "Size"), "512000|51200");
    EXPECT_EQ(texts(partitions, "StartingOffset"), "1048576|563200");
    EXPECT_EQ(texts(partitions, "PrimaryPartition"), "true|true");
    EXPECT_EQ(texts(associated("ASSOCIATORS OF {Win32_DiskDrive.DeviceID=\"\\\\\\\\.\\\\PHYSICALDRIVE1\"} WHERE "
                               "AssocClass = Win32_DiskDriveToDiskPartition"),
                    "PrimaryPartition"),
              "false");

    // The mount of the file system's root wins over a bind of a subfolder;
    // the escaped blank is a blank.
    const std::vector<ZWbemRecord> first = associated(
        "ASSOCIATORS OF {Win32_DiskPartition.DeviceID=\"Disk #0, Partition #0\"} WHERE AssocClass = "
        "Win32_LogicalDiskToPartition");
    EXPECT_EQ(texts(first, "Name"), "/mnt/my data");
    EXPECT_EQ(texts(first, "DeviceID"), "/mnt/my data");
    EXPECT_EQ(texts(first, "FileSystem"), "ext4");
    EXPECT_NE(texts(first, "Size"), "null");  // statvfs of the folder
    // Mounted where nothing can be asked: no sizes.
    const std::vector<ZWbemRecord> second = associated(
        "ASSOCIATORS OF {Win32_DiskPartition.DeviceID=\"Disk #0, Partition #1\"} WHERE AssocClass = "
        "Win32_LogicalDiskToPartition");
    EXPECT_EQ(texts(second, "Name"), "/mnt/other");
    EXPECT_EQ(texts(second, "Size"), "null");
    EXPECT_TRUE(associated("ASSOCIATORS OF {Win32_DiskPartition.DeviceID=\"Disk #1, Partition #0\"} WHERE "
                           "AssocClass = Win32_LogicalDiskToPartition")
                    .empty());

    std::vector<ZWbemRecord> out;
    for (const char* refused :
         {"ASSOCIATORS OF {Win32_DiskDrive.DeviceID=\"\\\\\\\\.\\\\PHYSICALDRIVE9\"} WHERE AssocClass = "
          "Win32_DiskDriveToDiskPartition",
          "ASSOCIATORS OF {Win32_DiskPartition.DeviceID=\"Disk #0, Partition #7\"} WHERE AssocClass = "
          "Win32_LogicalDiskToPartition",
          "SELECT * FROM Win32_DiskPartition"})
        EXPECT_FALSE(ZWbemStorage::associatorRecords(m_root.path(), refused, out)) << refused;
}

TEST(ZWbemStorageMountsTest, MountinfoLines) {
    const std::vector<ZWbemStorage::Mount> mounts = ZWbemStorage::mountsOfText(
        "36 35 98:0 /mnt1 /mnt/parent\\134x\\011y rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
        "37 35 98:1 / /a rw - xfs\n"
        "38 35 98:2 / /b rw - \n"
        "short - x\n"
        "\n"
        "39 35 98:3 / /tail\\04 rw - btrfs /dev/x rw");
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_EQ(mounts[0].device, "98:0");
    EXPECT_EQ(mounts[0].root, "/mnt1");
    EXPECT_EQ(mounts[0].mountPoint, "/mnt/parent\\x\ty");
    EXPECT_EQ(mounts[0].fileSystem, "ext3");
    EXPECT_EQ(mounts[1].fileSystem, "xfs");
    EXPECT_EQ(mounts[2].mountPoint, "/tail\\04");
}
