// ZWbemAccessor: the system-inventory queries the device facts ask, answered
// from /proc and /sys. It understands "SELECT <properties or *> FROM <class>"
// for the classes below; every row is a dictionary of property name to value
// (strings as ZString, numbers as ZNumber), and a property the machine does
// not tell is absent from its row.
//
//   Win32_BIOS             SerialNumber (DMI product_serial)
//   Win32_BaseBoard        SerialNumber (DMI board_serial), Manufacturer, Product
//   Win32_ComputerSystem   Manufacturer (DMI sys_vendor), Model (product_name)
//   Win32_OperatingSystem  one row; the system keeps no serial number
//   Win32_Processor        one row per processor package from /proc/cpuinfo:
//                          Name, CurrentClockSpeed (MHz), NumberOfCores
//
// DMI serials that only root may read are absent for other users.
//
// Any thread; every query reads the files afresh.
#pragma once

#include <string>

#include "ArborFoundation/Core/ZObject.h"

class ZArray;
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

    // One dictionary per result object; null for a query it cannot answer.
    ZRef<ZArray> executeQuery(const ZString* query);

    // The Win32_Processor rows of a /proc/cpuinfo text (all properties).
    static ZRef<ZArray> processorRows(const std::string& cpuinfo);

protected:
    explicit ZWbemAccessor(std::string root);
    ~ZWbemAccessor() override = default;

private:
    std::string m_root;  // prefix of /proc and /sys paths; empty: the system's own
};
