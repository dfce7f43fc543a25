// ZBatteryReportLinux: the battery area of the inventory report. An array
// with one dictionary per battery of the power-supply class (laptop
// batteries and power supplies that present themselves as batteries), in
// name order: identity, chemistry, capacities, charge state and health, and
// "uid", the digest of the battery's folder path. A key whose reading is
// missing or unknown is left out; a battery that cannot be read at all is
// left out; no battery gives an empty array. Null only when the class
// cannot be listed.
#pragma once

#include <cstdint>
#include <string>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/Reports/MReport.h"

class ZBatteryDeviceLinux;
class ZMutableArray;
class ZMutableDictionary;
class ZString;

class ZBatteryReportLinux : public ZObject, public ZBatteryReport {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();
    void* conformsTo(ZClassName name) override;

    ZRef<ZObject> report() override;

    // The batteries of the class folder (the power-supply class as the
    // kernel shows it, or a tree laid out the same way).
    static ZRef<ZMutableArray> batteries(const std::string& classFolder);
    // The dictionary of one battery without its "uid", or null when it has
    // no name or information record.
    static ZRef<ZMutableDictionary> batteryRecord(const ZBatteryDeviceLinux& battery);
    // The chemistry text of a four-byte code; null for an all-zero code.
    static ZRef<ZString> chemistryName(const uint8_t code[4]);
    // The names of the set power-state flags joined by ", "; null for none.
    static ZRef<ZString> powerStateText(uint32_t flags);

protected:
    ZBatteryReportLinux() = default;
    ~ZBatteryReportLinux() override = default;
};
