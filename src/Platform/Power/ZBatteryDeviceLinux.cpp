#include "Platform/Power/ZBatteryDeviceLinux.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "ArborFoundation/Text/ZString.h"
#include "Platform/Device/ZSystemFactFile.h"

namespace {

// The class's technology names and the chemistry codes they stand for.
struct Chemistry {
    const char* technology;
    char code[5];
};
constexpr Chemistry kChemistries[] = {
    {"Li-ion", "LION"}, {"Li-poly", "LiP"}, {"LiFe", "LiFe"}, {"LiMn", "LiMn"},
    {"NiMH", "NiMH"},   {"NiCd", "NiCd"},
};

// A number as a 32-bit reading: false when it is negative or would be
// taken for the "unknown" value.
bool fitsReading(int64_t value) { return value >= 0 && value < 0xFFFFFFFF; }

// A reading in micro-units given in milli-units: false when it is negative
// or too large for a 32-bit reading.
bool milliReading(int64_t micro, uint32_t& out) {
    if (micro < 0 || !fitsReading(micro / 1000))
        return false;
    out = static_cast<uint32_t>(micro / 1000);
    return true;
}

bool isBatteryType(const ZString* type) {
    if (!type)
        return false;
    const std::string text = type->UTF8String();
    return text == "Battery" || text == "UPS";
}

}  // namespace

ZResult ZBatteryDeviceLinux::batteryFolders(const std::string& classFolder, std::vector<std::string>& out) {
    out.clear();
    DIR* dir = opendir(classFolder.c_str());
    if (!dir) {
        if (errno == ENOENT)
            return kZOK;
        return errno == EACCES ? kZErrFileAccessDenied : kZErrFileIO;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string folder = classFolder + "/" + name;
        if (isBatteryType(ZSystemFactFile::readValue(folder + "/type").get()))
            out.push_back(std::move(folder));
    }
    return kZOK;
}

ZBatteryDeviceLinux::ZBatteryDeviceLinux(std::string folder) : m_folder(std::move(folder)) {}

bool ZBatteryDeviceLinux::parseNumber(const std::string& text, int64_t& out) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    const size_t end = text.find_last_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return false;
    const bool isNegative = text[begin] == '-';
    if (isNegative)
        ++begin;
    // At least one digit, and nothing but digits.
    if (begin > end)
        return false;
    uint64_t magnitude = 0;
    for (size_t i = begin; i <= end; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        // The magnitude stays within what a signed 64-bit number holds.
        if (magnitude > (static_cast<uint64_t>(INT64_MAX) - (c - '0')) / 10)
            return false;
        magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
    }
    out = isNegative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

bool ZBatteryDeviceLinux::readNumber(const char* file, int64_t& out) const {
    std::string text;
    return ZSystemFactFile::readText(m_folder + "/" + file, ZSystemFactFile::kValueLimit, text) &&
           parseNumber(text, out);
}

ZRef<ZString> ZBatteryDeviceLinux::readText(const char* file) const {
    return ZSystemFactFile::readValue(m_folder + "/" + file);
}

ZResult ZBatteryDeviceLinux::open() const {
    return isBatteryType(readText("type").get()) ? kZOK : kZErrFileNotFound;
}

ZResult ZBatteryDeviceLinux::name(ZRef<ZString>& out) const {
    if (open().failed())
        return kZErrFileNotFound;
    out = readText("model_name");
    return kZOK;
}

ZResult ZBatteryDeviceLinux::manufacturer(ZRef<ZString>& out) const {
    out = readText("manufacturer");
    return out ? kZOK : kZErrFileNotFound;
}

ZResult ZBatteryDeviceLinux::serialNumber(ZRef<ZString>& out) const {
    out = readText("serial_number");
    return out ? kZOK : kZErrFileNotFound;
}

ZResult ZBatteryDeviceLinux::manufactureDate(int32_t& day, int32_t& month, int32_t& year) const {
    int64_t d = 0, m = 0, y = 0;
    if (!readNumber("manufacture_day", d) || !readNumber("manufacture_month", m) ||
        !readNumber("manufacture_year", y))
        return kZErrFileNotFound;
    // The record's fields: a day of a month, a 16-bit year.
    if (d < 1 || d > 31 || m < 1 || m > 12 || y < 1 || y > 0xFFFF)
        return kZErrFileNotFound;
    day = static_cast<int32_t>(d);
    month = static_cast<int32_t>(m);
    year = static_cast<int32_t>(y);
    return kZOK;
}

ZResult ZBatteryDeviceLinux::temperature(uint32_t& out) const {
    int64_t celsiusTenths = 0;
    // 273.15 K is 2731.5 tenths; adding 2732 rounds the half up. Readings
    // below absolute zero or beyond 32 bits are no readings.
    if (!readNumber("temp", celsiusTenths) || celsiusTenths < -2732 || celsiusTenths > 0xFFFFFFFFLL - 2732 - 1)
        return kZErrFileNotFound;
    out = static_cast<uint32_t>(celsiusTenths + 2732);
    return kZOK;
}

ZResult ZBatteryDeviceLinux::information(ZBatteryInformation& out) const {
    if (open().failed())
        return kZErrFileNotFound;
    out = ZBatteryInformation();
    out.capabilities = kZBatterySystemBattery;
    if (ZRef<ZString> type = readText("type"); type && std::strcmp(type->UTF8String(), "UPS") == 0)
        out.capabilities |= kZBatteryIsShortTerm;
    if (ZRef<ZString> technology = readText("technology")) {
        for (const Chemistry& c : kChemistries) {
            if (std::strcmp(technology->UTF8String(), c.technology) == 0) {
                std::memcpy(out.chemistry, c.code, sizeof out.chemistry);
                out.technology = 1;
            }
        }
    }
    int64_t value = 0;
    if (readNumber("energy_full_design", value))
        (void)milliReading(value, out.designedCapacity);  // no reading: stays unknown
    if (readNumber("energy_full", value))
        (void)milliReading(value, out.fullChargedCapacity);
    int64_t energyNow = 0;
    if (!readNumber("energy_now", energyNow)) {
        // Without energy figures the battery speaks in percent of full.
        out.capabilities |= kZBatteryCapacityRelative;
        out.designedCapacity = 100;
        out.fullChargedCapacity = 100;
    }
    if (readNumber("cycle_count", value) && fitsReading(value))
        out.cycleCount = static_cast<uint32_t>(value);
    return kZOK;
}

ZResult ZBatteryDeviceLinux::status(ZBatteryStatus& out) const {
    if (open().failed())
        return kZErrFileNotFound;
    out = ZBatteryStatus();
    // The AC line: any mains supply of the same class that is online.
    const std::string classFolder = m_folder.substr(0, m_folder.find_last_of('/'));
    if (DIR* dir = opendir(classFolder.c_str())) {
        std::vector<std::string> names;
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        }
        closedir(dir);
        for (const std::string& name : names) {
            const ZBatteryDeviceLinux supply(classFolder + "/" + name);
            ZRef<ZString> type = supply.readText("type");
            int64_t isOnline = 0;
            if (type && std::strcmp(type->UTF8String(), "Mains") == 0 && supply.readNumber("online", isOnline) &&
                isOnline == 1)
                out.powerState |= kZBatteryPowerOnLine;
        }
    }
    ZRef<ZString> state = readText("status");
    const std::string stateText = state ? state->UTF8String() : "";
    const bool isCharging = stateText == "Charging";
    const bool isDischarging = stateText == "Discharging";
    if (isCharging)
        out.powerState |= kZBatteryPowerCharging;
    if (isDischarging)
        out.powerState |= kZBatteryPowerDischarging;
    if (ZRef<ZString> level = readText("capacity_level"); level && std::strcmp(level->UTF8String(), "Critical") == 0)
        out.powerState |= kZBatteryPowerCritical;

    int64_t value = 0;
    if (readNumber("energy_now", value))
        (void)milliReading(value, out.capacity);  // no reading: stays unknown
    else if (readNumber("capacity", value) && value >= 0 && value <= 100) {
        out.capacity = static_cast<uint32_t>(value);
    }
    int64_t microvolts = 0;
    const bool hasVoltage = readNumber("voltage_now", microvolts) && milliReading(microvolts, out.voltage);

    // The rate's size from power, or from current and voltage; drivers
    // differ in its sign, so the sign comes from the status.
    int64_t milliwatts = -1;
    int64_t microamperes = 0;
    if (readNumber("power_now", value) && value > INT64_MIN)
        milliwatts = (value < 0 ? -value : value) / 1000;
    else if (hasVoltage && readNumber("current_now", microamperes) && microamperes > INT64_MIN) {
        // mA × mV is µW; a product past 64 bits is no reading.
        const int64_t milliamperes = (microamperes < 0 ? -microamperes : microamperes) / 1000;
        const int64_t millivolts = microvolts / 1000;
        if (millivolts == 0 || milliamperes <= INT64_MAX / millivolts)
            milliwatts = milliamperes * millivolts / 1000;
    }
    if (milliwatts >= 0 && milliwatts <= INT32_MAX)
        out.rate = isDischarging ? -static_cast<int32_t>(milliwatts) : isCharging ? static_cast<int32_t>(milliwatts) : 0;
    return kZOK;
}
