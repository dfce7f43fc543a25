// ZWbemStorage: the storage classes of the inventory answerer (ZWbemAccessor),
// from sysfs, the process's mount table and statvfs, in the shapes Windows
// gives them:
//
//   Win32_DiskDrive   one object per disk of /sys/block (not RAM, zram,
//                     device-mapper, RAID, optical or floppy devices, nor an
//                     empty one such as an unbound loop device), ordered by
//                     device number: DeviceID "\\.\PHYSICALDRIVEn" (n in that
//                     order), Model, SerialNumber, FirmwareRevision (device
//                     attributes when the driver tells them), InterfaceType
//                     ("USB", "IDE" for ATA, "SCSI" for the rest; none for
//                     loop devices), Size (bytes), Capabilities [3, 4] (with
//                     7 when removable), Status "OK"
//   partitions        "ASSOCIATORS OF {Win32_DiskDrive.DeviceID="..."} WHERE
//                     AssocClass = Win32_DiskDriveToDiskPartition" (backslashes
//                     doubled): the disk's partitions in number order,
//                     DeviceID and Name "Disk #n, Partition #m" (m from 0),
//                     Index, Size, StartingOffset, PrimaryPartition (numbers
//                     1 to 4, the primary slots of a partition table)
//   logical disks     "ASSOCIATORS OF {Win32_DiskPartition.DeviceID="..."}
//                     WHERE AssocClass = Win32_LogicalDiskToPartition": the
//                     partition's file system when mounted, DeviceID and Name
//                     its mount point (the mount of the file system's root
//                     when there are several), FileSystem, Size and FreeSpace
//                     (available to users) from statvfs
//
// An association of an unknown disk or partition is refused. The disk node
// behind a DeviceID is told by nodeForDeviceID. Any thread; every query reads
// afresh.
#pragma once

#include <string>
#include <vector>

#include "Platform/WMI/ZWbemVariant.h"

class ZWbemStorage {
public:
    // Below root ("" is this machine): /sys/block, /proc/self/mountinfo.
    static std::vector<ZWbemRecord> diskDriveRecords(const std::string& root);
    // The answer to a storage association query in out: true when the text
    // is one and its object is known, false otherwise.
    static bool associatorRecords(const std::string& root, const std::string& query, std::vector<ZWbemRecord>& out);
    // "/dev/<name>" of the disk "\\.\PHYSICALDRIVEn" (in any case), or empty.
    static std::string nodeForDeviceID(const std::string& root, const std::string& deviceID);

    // One mount of /proc/self/mountinfo.
    struct Mount {
        std::string device;      // "major:minor"
        std::string root;        // the folder of the file system mounted
        std::string mountPoint;  // unescaped
        std::string fileSystem;
    };
    // The mounts of a mountinfo text, in order; malformed lines are skipped.
    static std::vector<Mount> mountsOfText(const std::string& mountinfo);
};
