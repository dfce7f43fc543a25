// ZSystemReportLinux: the operating system and board area of the inventory
// report. One dictionary: the operating system's family, release name,
// version, edition (and service pack) from the device information, "uid",
// and from the inventory queries the machine's UUID, the board's maker and
// model, the last start and the time since, the firmware version and the
// state of a Windows licence where there is one. Never null: without the
// inventory it still holds the operating-system keys and "uid"; every other
// missing source leaves its keys out.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/Reports/MReport.h"

class ZDate;
class ZDeviceInfo;
class ZMutableDictionary;
class ZString;
class ZWbemAccessor;

class ZSystemReportLinux : public ZObject, public ZSystemReport {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();
    void* conformsTo(ZClassName name) override;

    ZRef<ZObject> report() override;

    // The report from these sources; either may be null.
    static ZRef<ZMutableDictionary> reportFrom(ZDeviceInfo* info, ZWbemAccessor* inventory);
    // The moment of an instrumentation date text ("yyyymmddHHMMSS.ffffff"
    // and an offset, which is not read), its fields taken as local time
    // under the current time-zone rules; null, with a log line, when the
    // text is not one.
    static ZRef<ZDate> dateOfText(const ZString* text);

protected:
    ZSystemReportLinux() = default;
    ~ZSystemReportLinux() override = default;
};
