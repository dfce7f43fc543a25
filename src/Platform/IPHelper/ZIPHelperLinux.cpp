#include "Platform/IPHelper/ZIPHelperLinux.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "Platform/Device/ZSystemFactFile.h"

namespace {

constexpr char kNetFolder[] = "/sys/class/net/";
// A link speed above 10 Tb/s (in Mb/s) is no speed a driver tells; drivers
// that do not know theirs say -1 or 0xFFFFFFFF.
constexpr uint64_t kMaximumSpeedMbps = 10'000'000;
constexpr uint64_t kBitsPerMegabit = 1'000'000;
// IANA ifType numbers.
constexpr int32_t kTypeOther = 1;
constexpr int32_t kTypeEthernet = 6;
constexpr int32_t kTypeTokenRing = 9;
constexpr int32_t kTypePPP = 23;
constexpr int32_t kTypeLoopback = 24;
constexpr int32_t kTypeATM = 37;
constexpr int32_t kTypeWireless = 71;
constexpr int32_t kTypeTunnel = 131;
constexpr int32_t kTypeIEEE1394 = 144;
// ARPHRD_IP6GRE, not in glibc's header.
constexpr int64_t kARPHRDIPv6GRE = 823;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The trimmed value of one file of the link's folder, or false.
bool readValue(const std::string& folder, const char* file, std::string& out) {
    std::string text;
    if (!ZSystemFactFile::readText(folder + file, ZSystemFactFile::kValueLimit, text))
        return false;
    return ZIPHelperLinux::parseValue(text, out);
}

bool readNumber(const std::string& folder, const char* file, uint64_t max, uint64_t& out) {
    std::string text;
    return ZSystemFactFile::readText(folder + file, ZSystemFactFile::kValueLimit, text) &&
           ZIPHelperLinux::parseNumber(text, max, out);
}

bool exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// The last component of the link's target, or "".
std::string linkTargetName(const std::string& path) {
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return std::string();
    const std::string text(target, static_cast<size_t>(n));
    const size_t slash = text.rfind('/');
    const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    return ZSystemFactFile::isCleanUTF8(name) ? name : std::string();
}

ZIPHelperLinux::Link readLink(const std::string& root, const std::string& name) {
    const std::string folder = root + kNetFolder + name + "/";
    ZIPHelperLinux::Link link;
    link.name = name;
    uint64_t number = 0;
    if (readNumber(folder, "ifindex", static_cast<uint64_t>(std::numeric_limits<int32_t>::max()), number))
        link.index = static_cast<int32_t>(number);
    if (readNumber(folder, "type", 0xFFFF, number))
        link.hardwareType = static_cast<int64_t>(number);
    if (readNumber(folder, "flags", 0xFFFFFFFFu, number))
        link.flags = static_cast<int64_t>(number);
    if (readNumber(folder, "carrier", 1, number))
        link.carrier = static_cast<int>(number);
    (void)readValue(folder, "operstate", link.operationalState);   // unreadable: state unknown
    (void)readValue(folder, "address", link.hardwareAddress);      // unreadable: no address
    link.driver = linkTargetName(folder + "device/driver");
    link.isWireless = exists(folder + "wireless") || exists(folder + "phy80211");
    if (readNumber(folder, "speed", kMaximumSpeedMbps, number))
        link.speedBitsPerSecond = number * kBitsPerMegabit;
    uint64_t in = 0, out = 0;
    const uint64_t any = std::numeric_limits<uint64_t>::max();
    if (readNumber(folder, "statistics/rx_bytes", any, in) && readNumber(folder, "statistics/tx_bytes", any, out)) {
        link.hasCounters = true;
        link.bytesIn = in;
        link.bytesOut = out;
    }
    return link;
}

std::string maskText(const sockaddr* mask, bool isIPv6) {
    if (!mask)
        return std::string();
    if (!isIPv6) {
        char text[INET_ADDRSTRLEN];
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(mask);
        return inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) ? std::string(text) : std::string();
    }
    // The prefix length: the count of leading one bits.
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(mask);
    int bits = 0;
    for (uint8_t byte : v6->sin6_addr.s6_addr) {
        for (int bit = 7; bit >= 0 && (byte >> bit) & 1; --bit)
            ++bits;
        if (byte != 0xFF)
            break;
    }
    return std::to_string(bits);
}

}  // namespace

bool ZIPHelperLinux::parseValue(const std::string& text, std::string& out) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    if (begin == end || !ZSystemFactFile::isCleanUTF8(text.substr(begin, end - begin)))
        return false;
    out = text.substr(begin, end - begin);
    return true;
}

bool ZIPHelperLinux::parseNumber(const std::string& text, uint64_t max, uint64_t& out) {
    std::string value;
    if (!parseValue(text, value))
        return false;
    const bool isHex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
    const uint64_t base = isHex ? 16 : 10;
    uint64_t result = 0;
    for (size_t i = isHex ? 2 : 0; i < value.size(); ++i) {
        const char c = value[i];
        uint64_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint64_t>(c - '0');
        else if (isHex && c >= 'a' && c <= 'f')
            digit = static_cast<uint64_t>(c - 'a' + 10);
        else if (isHex && c >= 'A' && c <= 'F')
            digit = static_cast<uint64_t>(c - 'A' + 10);
        else
            return false;
        // result * base + digit must stay at most max.
        if (digit > max || result > (max - digit) / base)
            return false;
        result = result * base + digit;
    }
    out = result;
    return true;
}

int32_t ZIPHelperLinux::interfaceType(const Link& link) {
    switch (link.hardwareType) {
    case ARPHRD_ETHER:
        return link.isWireless ? kTypeWireless : kTypeEthernet;
    case ARPHRD_IEEE802:
        return kTypeTokenRing;
    case ARPHRD_PPP:
        return kTypePPP;
    case ARPHRD_LOOPBACK:
        return kTypeLoopback;
    case ARPHRD_ATM:
        return kTypeATM;
    case ARPHRD_IEEE80211:
    case ARPHRD_IEEE80211_RADIOTAP:
        return kTypeWireless;
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case kARPHRDIPv6GRE:
        return kTypeTunnel;
    case ARPHRD_IEEE1394:
        return kTypeIEEE1394;
    default:
        return kTypeOther;
    }
}

bool ZIPHelperLinux::links(const std::string& root, std::vector<Link>& out, int& error) {
    out.clear();
    error = 0;
    const std::string folder = root + kNetFolder;
    DIR* directory = opendir(folder.c_str());
    if (!directory) {
        error = errno;
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || !ZSystemFactFile::isCleanUTF8(name))
            continue;
        names.push_back(name);
    }
    closedir(directory);
    for (const std::string& name : names) {
        // A plain file beside the links (bonding_masters) is no interface.
        if (!exists(folder + name + "/ifindex"))
            continue;
        out.push_back(readLink(root, name));
    }
    std::stable_sort(out.begin(), out.end(), [](const Link& a, const Link& b) {
        return static_cast<uint32_t>(a.index) < static_cast<uint32_t>(b.index);
    });
    return true;
}

bool ZIPHelperLinux::adaptersByName(const std::string& root, std::map<std::string, Adapter>& out, int& error) {
    out.clear();
    std::vector<Link> all;
    if (!links(root, all, error))
        return false;
    for (const Link& link : all) {
        Adapter adapter;
        adapter.index = link.index;
        adapter.description = link.driver;
        adapter.type = interfaceType(link);
        adapter.transmitSpeed = link.speedBitsPerSecond;
        out.emplace(link.name, adapter);
    }
    return true;
}

bool ZIPHelperLinux::interfaceTable(const std::string& root, std::map<int32_t, InterfaceRow>& out, int& error) {
    out.clear();
    std::vector<Link> all;
    if (!links(root, all, error))
        return false;
    for (const Link& link : all) {
        if (link.index < 0)
            continue;
        InterfaceRow row;
        row.speed = link.speedBitsPerSecond;
        row.inOctets = link.bytesIn;
        row.outOctets = link.bytesOut;
        out.emplace(link.index, row);
    }
    return true;
}

bool ZIPHelperLinux::addressesByName(std::map<std::string, std::vector<Address>>& out) {
    out.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    std::map<std::string, std::vector<Address>> v6;
    for (const ifaddrs* item = list; item; item = item->ifa_next) {
        if (!item->ifa_addr || !item->ifa_name)
            continue;
        const int family = item->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        Address address;
        address.isIPv6 = family == AF_INET6;
        char text[INET6_ADDRSTRLEN];
        const void* bytes = address.isIPv6
                                ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(item->ifa_addr)->sin6_addr)
                                : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(item->ifa_addr)->sin_addr);
        if (!inet_ntop(family, bytes, text, sizeof text))
            continue;
        address.address = text;
        address.mask = maskText(item->ifa_netmask, address.isIPv6);
        (address.isIPv6 ? v6 : out)[item->ifa_name].push_back(address);
    }
    freeifaddrs(list);
    for (auto& [name, addresses] : v6) {
        std::vector<Address>& all = out[name];
        all.insert(all.end(), addresses.begin(), addresses.end());
    }
    return true;
}
