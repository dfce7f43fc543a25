// The keys of the inventory report's dictionaries. Each key's text is its own
// name; viewers read them as they stand.
#pragma once

#define Z_REPORT_KEY(name) inline constexpr char name[] = #name

// Operating system and board.
Z_REPORT_KEY(kZSystemReportOSString);
Z_REPORT_KEY(kZSystemReportOSName);
Z_REPORT_KEY(kZSystemReportOSVersion);
Z_REPORT_KEY(kZSystemReportOSEdition);
Z_REPORT_KEY(kZSystemReportOSServicePack);
Z_REPORT_KEY(kZSystemReportUID);
Z_REPORT_KEY(kZSystemReportDeviceUUID);
Z_REPORT_KEY(kZSystemReportMotherboardManufacturer);
Z_REPORT_KEY(kZSystemReportMotherboardModel);
Z_REPORT_KEY(kZSystemReportLastBoot);
Z_REPORT_KEY(kZSystemReportSystemUptime);
Z_REPORT_KEY(kZSystemReportSMCVersion);
Z_REPORT_KEY(kZSystemReportOSLicenseStatus);
Z_REPORT_KEY(kZSystemReportOSLicenseGracePeriodMinutes);
Z_REPORT_KEY(kZSystemReportOSLicenseStatusReason);
Z_REPORT_KEY(kZSystemReportOSLicenseDescription);

// Processors.
Z_REPORT_KEY(kZSystemReportProcessorName);
Z_REPORT_KEY(kZSystemReportProcessorL2CacheSize);
Z_REPORT_KEY(kZSystemReportProcessorL3CacheSize);
Z_REPORT_KEY(kZSystemReportProcessorPhysicalCoreCount);
Z_REPORT_KEY(kZSystemReportProcessorLogicalCoreCount);
Z_REPORT_KEY(kZSystemReportProcessorFrequency);

// Memory modules.
Z_REPORT_KEY(kZSystemReportMemorySlotName);
Z_REPORT_KEY(kZSystemReportMemorySize);
Z_REPORT_KEY(kZSystemReportMemorySpeed);
Z_REPORT_KEY(kZSystemReportMemoryType);
Z_REPORT_KEY(kZSystemReportMemoryManufacturer);
Z_REPORT_KEY(kZSystemReportMemorySerialNumber);
Z_REPORT_KEY(kZSystemReportMemoryPartNumber);

// Disks, their partitions and the logical disks on them.
Z_REPORT_KEY(kZSystemReportStorageHardDiskModel);
Z_REPORT_KEY(kZSystemReportStorageHardDiskSerial);
Z_REPORT_KEY(kZSystemReportStorageHardDiskInterface);
Z_REPORT_KEY(kZSystemReportStorageHardDiskRevision);
Z_REPORT_KEY(kZSystemReportStorageHardDiskSize);
Z_REPORT_KEY(kZSystemReportStorageHardDiskSMARTCapable);
Z_REPORT_KEY(kZSystemReportStorageHardDiskSMARTStatus);
Z_REPORT_KEY(kZSystemReportStorageHardDiskSMARTFailedAttributes);
Z_REPORT_KEY(kZSystemReportStorageHardDiskPartitions);
Z_REPORT_KEY(kZSystemReportStoragePartitionName);
Z_REPORT_KEY(kZSystemReportStoragePartitionType);
Z_REPORT_KEY(kZSystemReportStoragePartitionIsPrimary);
Z_REPORT_KEY(kZSystemReportStoragePartitionIsBootable);
Z_REPORT_KEY(kZSystemReportStoragePartitionSize);
Z_REPORT_KEY(kZSystemReportStoragePartitionLogicalDisks);
Z_REPORT_KEY(kZSystemReportStorageLogicalDiskLabel);
Z_REPORT_KEY(kZSystemReportStorageLogicalDiskIsStartup);
Z_REPORT_KEY(kZSystemReportStorageLogicalDiskSpaceTotal);
Z_REPORT_KEY(kZSystemReportStorageLogicalDiskSpaceFree);
Z_REPORT_KEY(kZSystemReportStorageLogicalDiskFileSystem);

#undef Z_REPORT_KEY

// The identifier of an entry a viewer follows from one report to the next.
inline constexpr char kZReportUIDKey[] = "uid";
