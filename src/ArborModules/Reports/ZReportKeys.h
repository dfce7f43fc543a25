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

// Batteries.
Z_REPORT_KEY(kZSystemReportBatteryName);
Z_REPORT_KEY(kZSystemReportBatteryManufacturer);
Z_REPORT_KEY(kZSystemReportBatterySerialNumber);
Z_REPORT_KEY(kZSystemReportBatteryManufactureDate);
Z_REPORT_KEY(kZSystemReportBatteryUniqueId);
Z_REPORT_KEY(kZSystemReportBatteryTemperature);
Z_REPORT_KEY(kZSystemReportBatteryReports_mWh_Units);
Z_REPORT_KEY(kZSystemReportBatteryIsRechargeable);
Z_REPORT_KEY(kZSystemReportBatteryIsUPS);
Z_REPORT_KEY(kZSystemReportBatteryChemistry);
Z_REPORT_KEY(kZSystemReportBatteryDesignedCapacity);
Z_REPORT_KEY(kZSystemReportBatteryFullChargedCapacity);
Z_REPORT_KEY(kZSystemReportBatteryCycleCount);
Z_REPORT_KEY(kZSystemReportBatteryCurrentCapacity);
Z_REPORT_KEY(kZSystemReportBatteryPowerState);
Z_REPORT_KEY(kZSystemReportBatteryVoltage);
Z_REPORT_KEY(kZSystemReportBatteryChargeDischargeRate);

// Firewall and anti-malware protection.
Z_REPORT_KEY(kZSystemReportFirewallUID);
Z_REPORT_KEY(kZSystemReportFirewallEnabledPrivateProfile);
Z_REPORT_KEY(kZSystemReportFirewallEnabledPublicProfile);
Z_REPORT_KEY(kZSystemReportFirewallEnabledDomainProfile);
Z_REPORT_KEY(kZSystemReportDefenderUID);
Z_REPORT_KEY(kZSystemReportDefenderEnabled);

// Printers.
Z_REPORT_KEY(kZSystemReportPrinterIsDefault);
Z_REPORT_KEY(kZSystemReportPrinterModel);
Z_REPORT_KEY(kZSystemReportPrinterIsLocal);
Z_REPORT_KEY(kZSystemReportPrinterStatus);

// Pending updates.
Z_REPORT_KEY(kZSystemReportUpdatesRequiredCount);
Z_REPORT_KEY(kZSystemReportUpdatesOptionalCount);
Z_REPORT_KEY(kZSystemReportUpdatesDriverCount);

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
