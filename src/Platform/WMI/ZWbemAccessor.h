// ZWbemAccessor: the system-inventory queries of the device facts and the
// inventory reports, answered from /proc, /sys and the firmware tables the way
// the management instrumentation answers them: one dictionary per result
// object, keyed by property name, every value made from a ZWbemVariant by the
// same conversion a Windows client applies (valueOfVariant): 32-bit numbers
// as ZNumber, 64-bit numbers and dates ("yyyymmddHHMMSS.ffffff+UUU", local
// time and its offset in minutes) as decimal text, booleans as ZNumber
// booleans, a value the machine does not tell as ZNull.
//
// It understands "SELECT <properties or *> FROM <class>", optionally with
// "WHERE <property> = <value>" conditions joined by "AND" (whole numbers and
// quoted texts compared for equality), for the classes
// below, the association of a computer system with its processors and the
// Windows licence query (no licence here: no objects). Any other text is
// refused (null).
//
//   Win32_BIOS                  PrimaryBIOS, SMBIOSBIOSVersion, Manufacturer,
//                               SerialNumber (DMI bios_version, bios_vendor,
//                               product_serial)
//   Win32_BaseBoard             Manufacturer, Product, SerialNumber, Version
//   Win32_ComputerSystem        Name (the host name), Manufacturer, Model
//   Win32_ComputerSystemProduct UUID, Name, Vendor, IdentifyingNumber
//   Win32_OperatingSystem       LastBootUpTime (/proc/stat's btime),
//                               LocalDateTime, SerialNumber (none),
//                               SystemDrive ("/")
//   Win32_DiskDrive, and the    disks, their partitions and file systems
//   associations of disks with  (ZWbemStorage)
//   partitions and of
//   partitions with logical
//   disks
//   Win32_Processor             one object per processor package of
//                               /proc/cpuinfo: DeviceID, Name, ProcessorType,
//                               NumberOfCores, NumberOfLogicalProcessors,
//                               CurrentClockSpeed, MaxClockSpeed (cpufreq),
//                               L2CacheSize, L3CacheSize (KB, sysfs caches)
//   Win32_NetworkAdapter, and   the interfaces and their configurations
//   the association of an       (ZWbemNetwork; the resolver's facts from
//   adapter with its            <root>/etc/resolv.conf or the file
//   configuration               setResolverPath names)
//   Win32_PhysicalMemory        one object per populated SMBIOS memory device:
//                               BankLabel, DeviceLocator, Capacity, Speed,
//                               MemoryType, Manufacturer, SerialNumber,
//                               PartNumber
//
// DMI serials and identifiers that only root may read are ZNull for others.
//
// Any thread; every query reads the files afresh.
#pragma once

#include <string>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "Platform/WMI/ZWbemVariant.h"

class ZArray;
class ZMutableArray;
class ZString;

class ZWbemAccessor : public ZObject {
    Z_DECLARE_CLASS();

public:
    // An accessor of this machine's facts.
    static ZRef<ZWbemAccessor> create();
    // An accessor that reads proc/... and sys/... below the folder instead of
    // the system's own (tests give it a made-up machine).
    static ZRef<ZWbemAccessor> createWithRoot(const std::string& root);

    void* conformsTo(ZClassName name) override;
    // The resolver configuration file the network configurations read; set
    // before the accessor is shared with other threads.
    void setResolverPath(const std::string& path);

    // One dictionary per result object (possibly none); null for a query it
    // cannot answer.
    virtual ZRef<ZArray> executeQuery(const ZString* query);

    // The Win32_Processor rows of a /proc/cpuinfo text (Name,
    // CurrentClockSpeed, NumberOfCores).
    static ZRef<ZArray> processorRows(const std::string& cpuinfo);

    // A value as a client holds it: VT_NULL the shared ZNull; VT_I2 and VT_I4
    // a signed 32-bit ZNumber; VT_BSTR a ZString; VT_BOOL and VT_UI1 a ZNumber
    // boolean; a one-dimensional array of texts, of VT_I2, VT_I4 or VT_UI1
    // numbers a ZMutableArray of those (any other array an empty one); null
    // (the property stays absent) for any other type.
    static ZRef<ZObject> valueOfVariant(const ZWbemVariant& value);
    // The result array of the records: one dictionary per record, also an
    // empty one; a property that cannot be read ends its record there.
    static ZRef<ZMutableArray> resultOfRecords(const std::vector<ZWbemRecord>& records);
    // The instrumentation's date text of a moment, in local time with its
    // offset from universal time in minutes.
    static std::string dateTimeText(double secondsSince1970);

protected:
    explicit ZWbemAccessor(std::string root);
    ~ZWbemAccessor() override = default;

    // The result objects of the query; false when the text is refused.
    virtual bool recordsForQuery(const std::string& query, std::vector<ZWbemRecord>& out);
    // Now, in seconds since 1970.
    virtual double currentTime();

private:
    std::string dmiPath(const char* name) const;
    ZWbemVariant dmiValue(const char* name) const;
    std::string computerName() const;
    bool classRecords(const std::string& className, std::vector<ZWbemRecord>& out);
    std::vector<ZWbemRecord> processorRecords() const;
    std::vector<ZWbemRecord> physicalMemoryRecords() const;

    std::string m_root;  // prefix of /proc and /sys paths; empty: the system's own
    std::string m_resolverPath;  // resolv.conf of the network configurations
};
