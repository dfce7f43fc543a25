#include "Platform/WMI/ZWbemAccessor.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Device/ZSystemFactFile.h"

Z_DEFINE_CLASS_NAME(ZWbemAccessor);

namespace {

constexpr char kDMIFolder[] = "/sys/class/dmi/id/";
// More cores than any processor package has.
constexpr int32_t kMaximumCoresPerPackage = 1 << 16;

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

// One row's properties as (name, value) before they are filtered.
using Row = std::vector<std::pair<const char*, ZRef<ZObject>>>;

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

}  // namespace

ZRef<ZWbemAccessor> ZWbemAccessor::create() { return createWithRoot(std::string()); }

ZRef<ZWbemAccessor> ZWbemAccessor::createWithRoot(const std::string& root) {
    return ZRef<ZWbemAccessor>(new ZWbemAccessor(root));
}

ZWbemAccessor::ZWbemAccessor(std::string root) : m_root(std::move(root)) {}

void* ZWbemAccessor::conformsTo(ZClassName name) { return ZConformsToChain<ZWbemAccessor, ZObject>(this, name); }

ZRef<ZArray> ZWbemAccessor::processorRows(const std::string& cpuinfo) {
    // A package per "physical id"; a text without them (most ARM systems)
    // is one package whose cores are its processors.
    struct Package {
        std::string name;
        int32_t mhz = -1;
        int32_t cores = -1;
        int32_t processors = 0;
    };
    std::map<int32_t, Package> packages;
    Package current;
    int32_t currentId = 0;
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
        current = Package();
        currentId = 0;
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

    ZRef<ZMutableArray> rows = ZMutableArray::array();
    if (!rows)
        return nullptr;
    for (const auto& [id, package] : packages) {
        ZRef<ZMutableDictionary> row = ZMutableDictionary::dictionary();
        if (!row)
            return nullptr;
        if (ZRef<ZString> name = ZSystemFactFile::valueFromText(package.name))
            (void)row->setObjectForKey(name.get(), ZString::constant("Name").get());  // short of memory: left out
        if (package.mhz > 0)
            (void)row->setObjectForKey(ZNumber::numberWithInt(package.mhz).get(),
                                       ZString::constant("CurrentClockSpeed").get());
        // A count no package has is no count: its processors are.
        const int32_t cores = package.cores > 0 && package.cores <= kMaximumCoresPerPackage ? package.cores
                                                                                            : package.processors;
        (void)row->setObjectForKey(ZNumber::numberWithInt(cores).get(), ZString::constant("NumberOfCores").get());
        if (rows->addObject(row.get()).failed())
            return nullptr;
    }
    return rows;
}

ZRef<ZArray> ZWbemAccessor::executeQuery(const ZString* query) {
    const char* text = query ? query->UTF8String() : nullptr;
    if (!text)
        return nullptr;
    const std::vector<std::string> words = wordsOf(text);
    // SELECT, at least one property, FROM, the class.
    if (words.size() < 4 || !equalsIgnoringCase(words[0], "SELECT"))
        return nullptr;
    size_t from = 1;
    while (from < words.size() && !equalsIgnoringCase(words[from], "FROM"))
        ++from;
    if (from == 1 || from + 1 >= words.size())
        return nullptr;
    const std::vector<std::string> wanted(words.begin() + 1, words.begin() + static_cast<ptrdiff_t>(from));
    const std::string& className = words[from + 1];

    const std::string dmi = m_root + kDMIFolder;
    std::vector<Row> rows;
    if (equalsIgnoringCase(className, "Win32_BIOS")) {
        rows.push_back({{"SerialNumber", ZSystemFactFile::readValue(dmi + "product_serial")}});
    } else if (equalsIgnoringCase(className, "Win32_BaseBoard")) {
        rows.push_back({{"SerialNumber", ZSystemFactFile::readValue(dmi + "board_serial")},
                        {"Manufacturer", ZSystemFactFile::readValue(dmi + "board_vendor")},
                        {"Product", ZSystemFactFile::readValue(dmi + "board_name")}});
    } else if (equalsIgnoringCase(className, "Win32_ComputerSystem")) {
        rows.push_back({{"Manufacturer", ZSystemFactFile::readValue(dmi + "sys_vendor")},
                        {"Model", ZSystemFactFile::readValue(dmi + "product_name")}});
    } else if (equalsIgnoringCase(className, "Win32_OperatingSystem")) {
        rows.emplace_back();
    } else if (equalsIgnoringCase(className, "Win32_Processor")) {
        std::string cpuinfo;
        (void)ZSystemFactFile::readText(m_root + "/proc/cpuinfo", ZSystemFactFile::kTableLimit,
                                        cpuinfo);  // unreadable: no processor facts
        ZRef<ZArray> processors = processorRows(cpuinfo);
        for (uint64_t i = 0; processors && i < processors->count(); ++i) {
            ZRef<ZDictionary> all(ZConformsTo<ZDictionary>(processors->objectAtIndexUnretained(i)));
            Row row;
            for (const char* name : {"Name", "CurrentClockSpeed", "NumberOfCores"})
                row.emplace_back(name, all->objectForKey(ZString::constant(name).get()));
            rows.push_back(std::move(row));
        }
    } else {
        return nullptr;
    }

    ZRef<ZMutableArray> result = ZMutableArray::array();
    if (!result)
        return nullptr;
    const bool wantsAll = wanted.size() == 1 && wanted[0] == "*";
    for (const Row& row : rows) {
        ZRef<ZMutableDictionary> dictionary = ZMutableDictionary::dictionary();
        if (!dictionary)
            return nullptr;
        for (const auto& [name, value] : row) {
            bool isWanted = wantsAll;
            for (size_t i = 0; !isWanted && i < wanted.size(); ++i)
                isWanted = equalsIgnoringCase(wanted[i], name);
            if (isWanted && value)
                (void)dictionary->setObjectForKey(value.get(), ZString::constant(name).get());  // short of memory: left out
        }
        if (result->addObject(dictionary.get()).failed())
            return nullptr;
    }
    return result;
}
