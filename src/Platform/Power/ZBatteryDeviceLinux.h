// ZBatteryDeviceLinux: one battery of the kernel's power-supply class (a
// folder such as /sys/class/power_supply/BAT0), answering the questions a
// battery driver answers: identity texts, manufacture date, temperature, the
// fixed information record and the changing status.
//
// The folder's files are outside input: a file that is missing, huge, not a
// number or not UTF-8 gives no reading, never a failure of the caller.
// Mapping of the class's values:
// - capacities come from energy_* (µWh, given in mWh); without them the
//   battery reports relative capacities: percent of full, full being 100;
// - voltage_now (µV) is given in mV;
// - the rate is power_now (µW, else current_now × voltage_now) in mW,
//   negative while discharging, positive while charging, else 0;
// - temp (tenths of a degree Celsius) is given in tenths of a kelvin;
// - technology becomes a four-byte chemistry code ("LION" for "Li-ion");
// - the AC-line flag comes from a "Mains" supply beside the battery that is
//   online, the critical flag from capacity_level "Critical".
//
// Any thread; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZString;

// The battery's fixed facts.
struct ZBatteryInformation {
    uint32_t capabilities = 0;          // kZBattery... capability bits
    uint8_t technology = 0;             // 1: rechargeable
    uint8_t chemistry[4] = {0, 0, 0, 0};  // ASCII code, zero-padded
    uint32_t designedCapacity = 0xFFFFFFFF;  // 0xFFFFFFFF: unknown
    uint32_t fullChargedCapacity = 0xFFFFFFFF;
    uint32_t cycleCount = 0;
};

// The battery's state now.
struct ZBatteryStatus {
    uint32_t powerState = 0;         // kZBatteryPower... flags
    uint32_t capacity = 0xFFFFFFFF;  // 0xFFFFFFFF: no reading
    uint32_t voltage = 0xFFFFFFFF;   // mV; 0xFFFFFFFF: no reading
    int32_t rate = INT32_MIN;        // mW; INT32_MIN (0x80000000): no reading
};

inline constexpr uint32_t kZBatterySystemBattery = 0x80000000;
inline constexpr uint32_t kZBatteryCapacityRelative = 0x40000000;
inline constexpr uint32_t kZBatteryIsShortTerm = 0x20000000;
inline constexpr uint32_t kZBatteryPowerOnLine = 1;
inline constexpr uint32_t kZBatteryPowerDischarging = 2;
inline constexpr uint32_t kZBatteryPowerCharging = 4;
inline constexpr uint32_t kZBatteryPowerCritical = 8;

class ZBatteryDeviceLinux {
public:
    static constexpr char kClassFolder[] = "/sys/class/power_supply";

    // The battery folders (type "Battery" or "UPS") of the class folder, in
    // name order. A missing class folder has none; kZErrFileAccessDenied or
    // kZErrFileIO when it cannot be listed.
    static ZResult batteryFolders(const std::string& classFolder, std::vector<std::string>& out);

    explicit ZBatteryDeviceLinux(std::string folder);

    // kZOK while the folder is a battery; kZErrFileNotFound once it is gone.
    ZResult open() const;
    const std::string& folder() const { return m_folder; }

    // The model name; kZOK with null when the battery has none.
    ZResult name(ZRef<ZString>& out) const;
    // kZErrFileNotFound when the battery does not tell.
    ZResult manufacturer(ZRef<ZString>& out) const;
    ZResult serialNumber(ZRef<ZString>& out) const;
    // Day, month and year; kZErrFileNotFound when one is missing or out of
    // range.
    ZResult manufactureDate(int32_t& day, int32_t& month, int32_t& year) const;
    // Tenths of a kelvin, rounded; kZErrFileNotFound without a reading.
    ZResult temperature(uint32_t& out) const;
    // kZErrFileNotFound once the folder is gone.
    ZResult information(ZBatteryInformation& out) const;
    ZResult status(ZBatteryStatus& out) const;

    // A whole decimal number with an optional minus sign, as the class's
    // files hold it (surrounding white space allowed); false for anything
    // else or a value outside 64 bits.
    static bool parseNumber(const std::string& text, int64_t& out);

private:
    bool readNumber(const char* file, int64_t& out) const;
    ZRef<ZString> readText(const char* file) const;

    std::string m_folder;
};
