#include "Platform/WMI/ZWbemAccessor.h"
#include "Platform/WMI/ZWbemNetwork.h"
#include "Platform/WMI/ZWbemStorage.h"

#include <strings.h>
#include <time.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNull.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Device/ZSystemFactFile.h"
#include "Platform/Firmware/ZSMBIOSTable.h"

Z_DEFINE_CLASS_NAME(ZWbemAccessor);

namespace {

constexpr char kDMIFolder[] = "/sys/class/dmi/id/";
constexpr char kCPUFolder[] = "/sys/devices/system/cpu/cpu";
// More cores than any processor package has.
constexpr int32_t kMaximumCoresPerPackage = 1 << 16;
// More cache levels per processor than any has.
constexpr int kMaximumCacheIndexes = 16;
// The Windows licence query: its answer here is no object.
constexpr char kLicenceQuery[] =
    "select * from SoftwareLicensingProduct where ApplicationId = '55c92734-d682-4d71-983e-d6ec3f16059f' and "
    "PartialProductKey <> NULL and LicenseIsAddon = FALSE";
constexpr char kProcessorAssociationStart[] = "associators of {Win32_ComputerSystem.Name=\"";
constexpr char kProcessorAssociationEnd[] = "\"} where AssocClass = Win32_ComputerSystemProcessor";
constexpr uint8_t kSMBIOSMemoryDevice = 17;

// The words of a query, split at spaces, tabs and commas.
std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n') {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

bool equalsIgnoringCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The key of a "key : value" line of cpuinfo, trimmed, and its value.
bool splitCPUInfoLine(const std::string& line, std::string& key, std::string& value) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    size_t keyEnd = colon;
    while (keyEnd > 0 && (line[keyEnd - 1] == ' ' || line[keyEnd - 1] == '\t'))
        --keyEnd;
    key = line.substr(0, keyEnd);
    size_t valueStart = colon + 1;
    while (valueStart < line.size() && (line[valueStart] == ' ' || line[valueStart] == '\t'))
        ++valueStart;
    value = line.substr(valueStart);
    return true;
}

// A whole decimal number of at most nine digits (no sign), or -1.
int32_t smallNumber(const std::string& text) {
    if (text.empty() || text.size() > 9)
        return -1;
    int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// One processor package of cpuinfo.
struct Package {
    std::string name;
    int32_t mhz = -1;
    int32_t cores = -1;
    int32_t processors = 0;
    std::vector<int32_t> numbers;  // its processors' numbers, where valid
};

// The packages by "physical id"; a text without them (most ARM systems) is
// one package whose cores are its processors.
std::map<int32_t, Package> packagesOf(const std::string& cpuinfo) {
    std::map<int32_t, Package> packages;
    Package current;
    int32_t currentId = 0;
    int32_t currentNumber = -1;
    bool inProcessor = false;
    auto finish = [&] {
        if (!inProcessor)
            return;
        Package& package = packages[currentId];
        if (package.processors == 0) {
            package.name = current.name;
            package.mhz = current.mhz;
            package.cores = current.cores;
        }
        ++package.processors;
        if (currentNumber >= 0)
            package.numbers.push_back(currentNumber);
        current = Package();
        currentId = 0;
        currentNumber = -1;
        inProcessor = false;
    };
    size_t start = 0;
    while (start <= cpuinfo.size()) {
        size_t end = cpuinfo.find('\n', start);
        if (end == std::string::npos)
            end = cpuinfo.size();
        const std::string line = cpuinfo.substr(start, end - start);
        start = end + 1;
        std::string key, value;
        if (line.empty()) {
            finish();
            continue;
        }
        if (!splitCPUInfoLine(line, key, value))
            continue;
        if (key == "processor") {
            finish();
            inProcessor = true;
            currentNumber = smallNumber(value);
        } else if (key == "model name" && current.name.empty()) {
            current.name = value;
        } else if (key == "cpu MHz") {
            char* numberEnd = nullptr;
            const double mhz = std::strtod(value.c_str(), &numberEnd);
            if (numberEnd != value.c_str() && std::isfinite(mhz) && mhz > 0 && mhz < 1e6)
                current.mhz = static_cast<int32_t>(std::lround(mhz));
        } else if (key == "cpu cores") {
            current.cores = smallNumber(value);
        } else if (key == "physical id") {
            const int32_t id = smallNumber(value);
            if (id >= 0)
                currentId = id;
        }
    }
    finish();
    return packages;
}

// A count no package has is no count: its processors are.
int32_t coresOf(const Package& package) {
    return package.cores > 0 && package.cores <= kMaximumCoresPerPackage ? package.cores : package.processors;
}

ZWbemVariant textOrNull(ZRef<ZString> text) {
    return text ? ZWbemVariant::string(text->UTF8String()) : ZWbemVariant::null();
}

// A cache size as sysfs writes it ("512K", "32M") in kilobytes; -1 when it
// is not one.
int64_t cacheKilobytes(const std::string& text) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == 0 || digits > 9)
        return -1;
    const int64_t value = std::strtoll(text.substr(0, digits).c_str(), nullptr, 10);
    const std::string unit = text.substr(digits);
    if (unit == "K")
        return value;
    if (unit == "M")
        return value << 10;
    if (unit == "G")
        return value << 20;
    return -1;
}

// The instrumentation's memory type code of an SMBIOS memory type: the same
// kinds, numbered differently; 0 (unknown) for a kind it does not list.
int32_t memoryTypeCodeOfSMBIOS(uint8_t smbiosType) {
    static constexpr std::pair<uint8_t, int32_t> kCodes[] = {
        {3, 2},   {4, 6},   {5, 7},   {6, 8},   {7, 9},   {8, 10},  {9, 11},  {10, 12}, {11, 13}, {12, 14},
        {13, 15}, {14, 16}, {15, 17}, {16, 18}, {17, 19}, {18, 20}, {19, 21}, {20, 22}, {24, 24}, {25, 25},
    };
    for (const auto& [smbios, code] : kCodes) {
        if (smbios == smbiosType)
            return code;
    }
    return 0;
}

// A string of the structure by the number at the offset, or ZNull.
ZWbemVariant structureText(const ZSMBIOSTable::Structure& s, const std::map<uint8_t, std::string>& texts,
                           size_t offset) {
    uint8_t number = 0;
    if (!s.byteAt(offset, number) || number == 0)
        return ZWbemVariant::null();
    auto found = texts.find(number);
    return found == texts.end() ? ZWbemVariant::null() : ZWbemVariant::string(found->second);
}

}  // namespace

ZRef<ZWbemAccessor> ZWbemAccessor::create() { return createWithRoot(std::string()); }

ZRef<ZWbemAccessor> ZWbemAccessor::createWithRoot(const std::string& root) {
    return ZRef<ZWbemAccessor>(new ZWbemAccessor(root));
}

ZWbemAccessor::ZWbemAccessor(std::string root)
    : m_root(std::move(root)), m_resolverPath(m_root + "/etc/resolv.conf") {}

void ZWbemAccessor::setResolverPath(const std::string& path) { m_resolverPath = path; }

void* ZWbemAccessor::conformsTo(ZClassName name) { return ZConformsToChain<ZWbemAccessor, ZObject>(this, name); }

ZRef<ZArray> ZWbemAccessor::processorRows(const std::string& cpuinfo) {
    ZRef<ZMutableArray> rows = ZMutableArray::array();
    if (!rows)
        return nullptr;
    for (const auto& [id, package] : packagesOf(cpuinfo)) {
        ZRef<ZMutableDictionary> row = ZMutableDictionary::dictionary();
        if (!row)
            return nullptr;
        if (ZRef<ZString> name = ZSystemFactFile::valueFromText(package.name))
            (void)row->setObjectForKey(name.get(), ZString::constant("Name").get());  // short of memory: left out
        if (package.mhz > 0)
            (void)row->setObjectForKey(ZNumber::numberWithInt(package.mhz).get(),
                                       ZString::constant("CurrentClockSpeed").get());
        (void)row->setObjectForKey(ZNumber::numberWithInt(coresOf(package)).get(),
                                   ZString::constant("NumberOfCores").get());
        if (rows->addObject(row.get()).failed())
            return nullptr;
    }
    return rows;
}

ZRef<ZObject> ZWbemAccessor::valueOfVariant(const ZWbemVariant& value) {
    if (value.type & kZVariantArray) {
        ZRef<ZMutableArray> array = ZMutableArray::array();
        if (!array)
            return nullptr;
        const uint16_t elementType = value.type & ~(kZVariantArray | kZVariantByReference);
        const bool isConvertible = elementType == kZVariantText || elementType == kZVariantInt16 ||
                                   elementType == kZVariantInt32 || elementType == kZVariantUInt8;
        // Another element type, another dimension count or unreadable
        // bounds leave the array empty.
        if (!isConvertible || value.dimensions != 1 || !value.hasBounds)
            return array;
        for (const ZWbemVariant& element : value.elements) {
            ZRef<ZObject> converted;
            if (elementType == kZVariantText)
                converted = ZString::stringWithUTF8String(element.text.c_str());
            else if (elementType == kZVariantUInt8)
                converted = ZNumber::numberWithInt(static_cast<uint8_t>(element.integer));
            else if (elementType == kZVariantInt16)
                converted = ZNumber::numberWithInt(static_cast<int16_t>(element.integer));
            else
                converted = ZNumber::numberWithInt(static_cast<int32_t>(element.integer));
            // An element that cannot be made is skipped, as one that cannot be
            // fetched.
            if (converted)
                (void)array->addObject(converted.get());
        }
        return array;
    }
    switch (value.type & ~kZVariantByReference) {
    case kZVariantNull:
        return ZNull::null();
    case kZVariantInt16:
        return ZNumber::numberWithInt(static_cast<int16_t>(value.integer));
    case kZVariantInt32:
        return ZNumber::numberWithInt(static_cast<int32_t>(value.integer));
    case kZVariantText:
        return ZString::stringWithUTF8String(value.text.c_str());
    case kZVariantBool:
        return ZNumber::numberWithBool(static_cast<int16_t>(value.integer) != 0);
    case kZVariantUInt8:
        return ZNumber::numberWithBool(static_cast<uint8_t>(value.integer) != 0);
    default:
        return nullptr;
    }
}

ZRef<ZMutableArray> ZWbemAccessor::resultOfRecords(const std::vector<ZWbemRecord>& records) {
    ZRef<ZMutableArray> result = ZMutableArray::array();
    if (!result)
        return nullptr;
    for (const ZWbemRecord& record : records) {
        ZRef<ZMutableDictionary> object = ZMutableDictionary::dictionary();
        if (!object)
            return nullptr;
        for (const ZWbemProperty& property : record) {
            if (!property.isReadable)
                break;
            ZRef<ZString> name = ZString::stringWithUTF8String(property.name.c_str());
            ZRef<ZObject> value = valueOfVariant(property.value);
            // A type without a conversion leaves the key without a value,
            // which reads as absent.
            if (name && value)
                (void)object->setObjectForKey(value.get(), name.get());  // short of memory: left out
        }
        if (result->addObject(object.get()).failed())
            return nullptr;
    }
    return result;
}

std::string ZWbemAccessor::dateTimeText(double secondsSince1970) {
    const double whole = std::floor(secondsSince1970);
    time_t seconds = static_cast<time_t>(whole);
    int64_t micro = std::llround((secondsSince1970 - whole) * 1e6);
    if (micro >= 1000000) {
        ++seconds;
        micro -= 1000000;
    }
    struct tm local {};
    if (!localtime_r(&seconds, &local))
        return std::string();
    const long offsetMinutes = local.tm_gmtoff / 60;
    char text[128];
    snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d.%06lld%c%03ld", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<long long>(micro),
             offsetMinutes < 0 ? '-' : '+', offsetMinutes < 0 ? -offsetMinutes : offsetMinutes);
    return text;
}

double ZWbemAccessor::currentTime() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

ZRef<ZArray> ZWbemAccessor::executeQuery(const ZString* query) {
    const char* text = query ? query->UTF8String() : nullptr;
    if (!text)
        return nullptr;
    std::vector<ZWbemRecord> records;
    if (!recordsForQuery(text, records))
        return nullptr;
    return resultOfRecords(records);
}

bool ZWbemAccessor::recordsForQuery(const std::string& query, std::vector<ZWbemRecord>& out) {
    out.clear();
    if (query == kLicenceQuery)
        return true;
    const size_t startLength = sizeof kProcessorAssociationStart - 1;
    const size_t endLength = sizeof kProcessorAssociationEnd - 1;
    if (query.size() >= startLength + endLength && query.compare(0, startLength, kProcessorAssociationStart) == 0 &&
        query.compare(query.size() - endLength, endLength, kProcessorAssociationEnd) == 0) {
        // Only this computer system has processors.
        const std::string name = query.substr(startLength, query.size() - startLength - endLength);
        if (!name.empty() && name == computerName())
            out = processorRecords();
        return true;
    }

    if (ZWbemStorage::associatorRecords(m_root, query, out))
        return true;
    if (ZWbemNetwork::associatorRecords(m_root, m_resolverPath, query, out))
        return true;

    const std::vector<std::string> words = wordsOf(query);
    // SELECT, at least one property, FROM, the class, nothing more.
    if (words.size() < 4 || !equalsIgnoringCase(words[0], "SELECT"))
        return false;
    size_t from = 1;
    while (from < words.size() && !equalsIgnoringCase(words[from], "FROM"))
        ++from;
    if (from == 1 || from + 2 > words.size())
        return false;
    // An optional "WHERE property = value [AND property = value]...":
    // whole-number or quoted-text equality, every condition must hold.
    std::vector<std::pair<std::string, std::string>> conditions;
    if (from + 2 < words.size()) {
        if (!equalsIgnoringCase(words[from + 2], "WHERE"))
            return false;
        size_t at = from + 3;
        for (;;) {
            if (at + 3 > words.size() || words[at + 1] != "=")
                return false;
            // A value is a whole number or a quoted text; anything else
            // (TRUE, NULL, another property) is not understood.
            const std::string& value = words[at + 2];
            const bool isNumber = value.find_first_not_of("0123456789", value[0] == '-' ? 1 : 0) == std::string::npos &&
                                  value.size() > (value[0] == '-' ? 1u : 0u) && value.size() <= 11;
            const bool isText = value.size() >= 2 && (value[0] == '\'' || value[0] == '"') && value.back() == value[0];
            if (!isNumber && !isText)
                return false;
            conditions.emplace_back(words[at], isText ? value.substr(1, value.size() - 2) : value);
            at += 3;
            if (at == words.size())
                break;
            if (!equalsIgnoringCase(words[at], "AND"))
                return false;
            ++at;
        }
    }
    std::vector<ZWbemRecord> all;
    if (!classRecords(words[from + 1], all))
        return false;
    if (!conditions.empty()) {
        std::erase_if(all, [&conditions](const ZWbemRecord& record) {
            for (const auto& [name, value] : conditions) {
                bool holds = false;
                for (const ZWbemProperty& property : record) {
                    if (!equalsIgnoringCase(property.name, name.c_str()))
                        continue;
                    const ZWbemVariant& v = property.value;
                    if (v.type == kZVariantInt32 || v.type == kZVariantInt16 || v.type == kZVariantBool ||
                        v.type == kZVariantUInt8)
                        holds = std::to_string(v.integer) == value;
                    else if (v.type == kZVariantText)
                        holds = v.text == value;
                }
                if (!holds)
                    return true;
            }
            return false;
        });
    }
    const std::vector<std::string> wanted(words.begin() + 1, words.begin() + static_cast<ptrdiff_t>(from));
    const bool wantsAll = wanted.size() == 1 && wanted[0] == "*";
    for (ZWbemRecord& record : all) {
        ZWbemRecord chosen;
        for (ZWbemProperty& property : record) {
            bool isWanted = wantsAll;
            for (size_t i = 0; !isWanted && i < wanted.size(); ++i)
                isWanted = equalsIgnoringCase(wanted[i], property.name.c_str());
            if (isWanted)
                chosen.push_back(std::move(property));
        }
        out.push_back(std::move(chosen));
    }
    return true;
}

std::string ZWbemAccessor::dmiPath(const char* name) const { return m_root + kDMIFolder + name; }

ZWbemVariant ZWbemAccessor::dmiValue(const char* name) const {
    return textOrNull(ZSystemFactFile::readValue(dmiPath(name)));
}

std::string ZWbemAccessor::computerName() const {
    ZRef<ZString> name = ZSystemFactFile::readValue(m_root + "/proc/sys/kernel/hostname");
    return name ? std::string(name->UTF8String()) : std::string();
}

bool ZWbemAccessor::classRecords(const std::string& className, std::vector<ZWbemRecord>& out) {
    const auto is = [&](const char* name) { return equalsIgnoringCase(className, name); };
    if (is("Win32_BIOS")) {
        out.push_back({{"Manufacturer", dmiValue("bios_vendor")},
                       {"PrimaryBIOS", ZWbemVariant::boolean(true)},
                       {"SerialNumber", dmiValue("product_serial")},
                       {"SMBIOSBIOSVersion", dmiValue("bios_version")}});
    } else if (is("Win32_BaseBoard")) {
        out.push_back({{"Manufacturer", dmiValue("board_vendor")},
                       {"Product", dmiValue("board_name")},
                       {"SerialNumber", dmiValue("board_serial")},
                       {"Version", dmiValue("board_version")}});
    } else if (is("Win32_ComputerSystem")) {
        const std::string name = computerName();
        out.push_back({{"Manufacturer", dmiValue("sys_vendor")},
                       {"Model", dmiValue("product_name")},
                       {"Name", name.empty() ? ZWbemVariant::null() : ZWbemVariant::string(name)}});
    } else if (is("Win32_ComputerSystemProduct")) {
        out.push_back({{"IdentifyingNumber", dmiValue("product_serial")},
                       {"Name", dmiValue("product_name")},
                       {"UUID", dmiValue("product_uuid")},
                       {"Vendor", dmiValue("sys_vendor")}});
    } else if (is("Win32_OperatingSystem")) {
        std::string stat;
        (void)ZSystemFactFile::readText(m_root + "/proc/stat", ZSystemFactFile::kTableLimit,
                                        stat);  // unreadable: no boot time
        ZWbemVariant boot = ZWbemVariant::null();
        const size_t line = stat.rfind("\nbtime ", std::string::npos);
        if (line != std::string::npos) {
            const size_t start = line + 7;
            const size_t end = stat.find('\n', start);
            const std::string value = stat.substr(start, end == std::string::npos ? std::string::npos : end - start);
            char* valueEnd = nullptr;
            const long long seconds = std::strtoll(value.c_str(), &valueEnd, 10);
            if (!value.empty() && valueEnd && *valueEnd == '\0' && seconds > 0 && seconds < (1LL << 40))
                boot = ZWbemVariant::string(dateTimeText(static_cast<double>(seconds)));
        }
        const std::string now = dateTimeText(currentTime());
        out.push_back({{"LastBootUpTime", boot},
                       {"LocalDateTime", now.empty() ? ZWbemVariant::null() : ZWbemVariant::string(now)},
                       {"SerialNumber", ZWbemVariant::null()},
                       {"SystemDrive", ZWbemVariant::string("/")}});
    } else if (is("Win32_DiskDrive")) {
        out = ZWbemStorage::diskDriveRecords(m_root);
    } else if (is("Win32_NetworkAdapter")) {
        out = ZWbemNetwork::adapterRecords(m_root);
    } else if (is("Win32_Processor")) {
        out = processorRecords();
    } else if (is("Win32_PhysicalMemory")) {
        out = physicalMemoryRecords();
    } else {
        return false;
    }
    return true;
}

std::vector<ZWbemRecord> ZWbemAccessor::processorRecords() const {
    std::string cpuinfo;
    (void)ZSystemFactFile::readText(m_root + "/proc/cpuinfo", ZSystemFactFile::kTableLimit,
                                    cpuinfo);  // unreadable: no processors
    std::vector<ZWbemRecord> records;
    int32_t index = 0;
    for (const auto& [id, package] : packagesOf(cpuinfo)) {
        // The highest maximum clock of the package's processors, and its
        // level 2 and 3 caches, each counted once however many share it.
        int64_t maxKHz = 0;
        std::set<std::string> seenCaches;
        int64_t cacheKB[4] = {};
        bool hasCache[4] = {};
        for (int32_t number : package.numbers) {
            const std::string cpu = m_root + kCPUFolder + std::to_string(number);
            if (ZRef<ZString> freq = ZSystemFactFile::readValue(cpu + "/cpufreq/cpuinfo_max_freq")) {
                const int32_t kHz = smallNumber(freq->UTF8String());
                maxKHz = std::max<int64_t>(maxKHz, kHz);
            }
            for (int i = 0; i < kMaximumCacheIndexes; ++i) {
                const std::string cache = cpu + "/cache/index" + std::to_string(i) + "/";
                ZRef<ZString> level = ZSystemFactFile::readValue(cache + "level");
                if (!level)
                    break;
                const int32_t levelNumber = smallNumber(level->UTF8String());
                ZRef<ZString> size = ZSystemFactFile::readValue(cache + "size");
                ZRef<ZString> type = ZSystemFactFile::readValue(cache + "type");
                ZRef<ZString> shared = ZSystemFactFile::readValue(cache + "shared_cpu_list");
                const int64_t kb = size ? cacheKilobytes(size->UTF8String()) : -1;
                if ((levelNumber != 2 && levelNumber != 3) || kb < 0)
                    continue;
                const std::string key = std::to_string(levelNumber) + "/" + (type ? type->UTF8String() : "") + "/" +
                                        (shared ? shared->UTF8String() : cpu);
                if (!seenCaches.insert(key).second)
                    continue;
                cacheKB[levelNumber] = std::min<int64_t>(cacheKB[levelNumber] + kb, INT32_MAX);
                hasCache[levelNumber] = true;
            }
        }
        const int32_t maxMHz = maxKHz > 0 ? static_cast<int32_t>((maxKHz + 500) / 1000) : package.mhz;
        ZRef<ZString> name = ZSystemFactFile::valueFromText(package.name);
        const auto numberOrNull = [](bool has, int64_t value) {
            return has ? ZWbemVariant::int32(value) : ZWbemVariant::null();
        };
        records.push_back({{"CurrentClockSpeed", numberOrNull(package.mhz > 0, package.mhz)},
                           {"DeviceID", ZWbemVariant::string("CPU" + std::to_string(index))},
                           {"L2CacheSize", numberOrNull(hasCache[2], cacheKB[2])},
                           {"L3CacheSize", numberOrNull(hasCache[3], cacheKB[3])},
                           {"MaxClockSpeed", numberOrNull(maxMHz > 0, maxMHz)},
                           {"Name", textOrNull(name)},
                           {"NumberOfCores", ZWbemVariant::int32(coresOf(package))},
                           {"NumberOfLogicalProcessors", ZWbemVariant::int32(package.processors)},
                           {"ProcessorType", ZWbemVariant::int32(3)}});
        ++index;
    }
    return records;
}

std::vector<ZWbemRecord> ZWbemAccessor::physicalMemoryRecords() const {
    std::vector<ZWbemRecord> records;
    std::vector<uint8_t> blob;
    ZSMBIOSTable::Raw raw;
    if (!ZSMBIOSTable::readRaw(m_root, blob) || !ZSMBIOSTable::split(blob.data(), blob.size(), raw))
        return records;
    ZSMBIOSTable::walk(raw.table, raw.tableLength, [&](const ZSMBIOSTable::Structure& s) {
        if (s.type != kSMBIOSMemoryDevice)
            return true;
        uint64_t bytes = 0;
        const ZSMBIOSTable::ModuleSize size = ZSMBIOSTable::memoryDeviceSize(s, bytes);
        if (size == ZSMBIOSTable::ModuleSize::none)
            return true;
        const std::map<uint8_t, std::string> texts = ZSMBIOSTable::strings(s);
        uint8_t type = 0;
        uint16_t speed = 0;
        const bool hasSpeed = s.length > 22 && s.wordAt(0x15, speed);
        records.push_back({{"BankLabel", structureText(s, texts, 0x11)},
                           {"Capacity", size == ZSMBIOSTable::ModuleSize::known ? ZWbemVariant::uint64(bytes)
                                                                                 : ZWbemVariant::null()},
                           {"DeviceLocator", structureText(s, texts, 0x10)},
                           {"Manufacturer", s.length >= 24 ? structureText(s, texts, 0x17) : ZWbemVariant::null()},
                           {"MemoryType", ZWbemVariant::int32(s.byteAt(0x12, type) ? memoryTypeCodeOfSMBIOS(type) : 0)},
                           {"PartNumber", s.length > 26 ? structureText(s, texts, 0x1A) : ZWbemVariant::null()},
                           {"SerialNumber", s.length > 24 ? structureText(s, texts, 0x18) : ZWbemVariant::null()},
                           {"Speed", hasSpeed && speed != 0 ? ZWbemVariant::int32(speed) : ZWbemVariant::null()}});
        return true;
    });
    return records;
}
