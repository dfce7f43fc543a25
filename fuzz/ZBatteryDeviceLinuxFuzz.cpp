// Feeds arbitrary bytes to the battery readers as the files of one battery
// folder: the input split at 0x01 bytes gives the contents of the files in
// the order of kFiles. Nothing may crash, hang or leak, and what the record
// holds stays within the readings' ranges: no sentinel value is stored.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "PlatformBackends/ArborModules/Reports/ZBatteryReportLinux.h"
#include "ArborModules/Reports/ZReportKeys.h"
#include "Platform/Power/ZBatteryDeviceLinux.h"

namespace {

constexpr const char* kFiles[] = {
    "model_name",  "manufacturer", "serial_number", "technology",  "manufacture_year", "manufacture_month",
    "manufacture_day", "temp",     "energy_full_design", "energy_full", "energy_now", "cycle_count",
    "voltage_now", "power_now",    "current_now",   "status",      "capacity_level",   "capacity",
};

std::string folder() {
    static const std::string path = [] {
        char pattern[] = "/tmp/ZBatteryDeviceLinuxFuzz.XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made)
            abort();
        const std::string battery = std::string(made) + "/BAT0";
        mkdir(battery.c_str(), 0700);
        return battery;
    }();
    return path;
}

void write(const std::string& path, const std::string& contents) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        abort();
    fwrite(contents.data(), 1, contents.size(), file);
    fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string battery = folder();
    write(battery + "/type", "Battery\n");
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    for (const char* file : kFiles) {
        const size_t end = start <= input.size() ? input.find('\x01', start) : std::string::npos;
        const std::string contents = start <= input.size() ? input.substr(start, end - start) : std::string();
        write(battery + "/" + file, contents);
        start = end == std::string::npos ? input.size() + 1 : end + 1;
    }

    ZRef<ZMutableDictionary> record = ZBatteryReportLinux::batteryRecord(ZBatteryDeviceLinux(battery));
    if (!record)
        abort();  // a battery with a type always has a record
    for (const char* key : {kZSystemReportBatteryCurrentCapacity, kZSystemReportBatteryDesignedCapacity,
                            kZSystemReportBatteryFullChargedCapacity, kZSystemReportBatteryTemperature}) {
        ZRef<ZNumber> n = record->numberForKey(ZString::constant(key).get());
        if (n && n->unsignedLongLongValue() >= 0xFFFFFFFFu)
            abort();
    }
    ZRef<ZNumber> rate = record->numberForKey(ZString::constant(kZSystemReportBatteryChargeDischargeRate).get());
    if (rate && (rate->doubleValue() == 0 || rate->doubleValue() <= -2147483648.0))
        abort();

    int64_t value = 0;
    if (ZBatteryDeviceLinux::parseNumber(input, value) && std::to_string(value).size() > input.size())
        abort();  // a number is never longer than its text
    return 0;
}
