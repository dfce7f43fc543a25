// MReport: one area of the system inventory report (operating system and
// board, processors, memory, ...). Each area has an interface name below; its
// implementation registers under that name with the class registry, so the
// report task creates the areas by name and needs no other knowledge of them.
//
// report() gathers the facts afresh (nothing is kept between calls) and
// answers a plain value tree, a dictionary or an array as the area says, or
// null when its source cannot be reached (the reason goes to the log). It
// never fails its caller otherwise. Any thread; one call at a time per object.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class MReport : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    virtual ZRef<ZObject> report() = 0;
};

// The area interfaces: names to create a report by, each an MReport.
#define Z_DECLARE_REPORT_INTERFACE(Name) \
    class Name : public MReport {        \
    public:                              \
        Z_DECLARE_CLASS_NAME();          \
    }
Z_DECLARE_REPORT_INTERFACE(ZNetworkReport);
Z_DECLARE_REPORT_INTERFACE(ZMemoryReport);
Z_DECLARE_REPORT_INTERFACE(ZStorageReport);
Z_DECLARE_REPORT_INTERFACE(ZUSBReport);
Z_DECLARE_REPORT_INTERFACE(ZVideoReport);
Z_DECLARE_REPORT_INTERFACE(ZProcessorReport);
Z_DECLARE_REPORT_INTERFACE(ZPrinterReport);
Z_DECLARE_REPORT_INTERFACE(ZBatteryReport);
Z_DECLARE_REPORT_INTERFACE(ZSystemReport);
Z_DECLARE_REPORT_INTERFACE(ZFirewallReport);
Z_DECLARE_REPORT_INTERFACE(ZDefenderReport);
Z_DECLARE_REPORT_INTERFACE(ZUpdatesReport);
#undef Z_DECLARE_REPORT_INTERFACE

// The areas the report task asks for, in its order, with the key of each
// area's result in the task's report dictionary.
struct ZReportArea {
    ZClassName interface;
    const char* key;
};
inline constexpr ZReportArea kZReportTaskAreas[] = {
    {ZNetworkReport::kClassName, "network"},   {ZMemoryReport::kClassName, "memory"},
    {ZStorageReport::kClassName, "storage"},   {ZUSBReport::kClassName, "usb"},
    {ZVideoReport::kClassName, "video"},       {ZProcessorReport::kClassName, "processor"},
    {ZPrinterReport::kClassName, "printers"},  {ZBatteryReport::kClassName, "batteries"},
    {ZSystemReport::kClassName, "system"},     {ZFirewallReport::kClassName, "firewall"},
};
