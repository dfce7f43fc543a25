#include "Platform/Device/ZDeviceFactsLinux.h"

#include <ifaddrs.h>
#include <limits.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <systemd/sd-login.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/Device/ZSystemFactFile.h"
#include "Platform/WMI/ZWbemAccessor.h"

Z_DEFINE_CLASS_NAME(ZDeviceFactsLinux);

namespace {

// The leading decimal number of text at pos (at most nine digits), moving
// pos past it; 0 when there is none.
uint32_t leadingNumber(const char* text, size_t& pos) {
    uint32_t value = 0;
    size_t digits = 0;
    while (text[pos] >= '0' && text[pos] <= '9') {
        if (digits++ < 9)
            value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
        ++pos;
    }
    return value;
}

// A name the kernel gives an interface: no separator and no dot name, so it
// cannot step out of /sys/class/net.
bool isPlainName(const char* name) {
    return name && *name && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

// The value of "E:<key>=" in a udev database record, or empty.
std::string udevProperty(const std::string& record, const std::string& key) {
    const std::string prefix = "E:" + key + "=";
    size_t start = 0;
    while (start < record.size()) {
        size_t end = record.find('\n', start);
        if (end == std::string::npos)
            end = record.size();
        if (record.compare(start, prefix.size(), prefix) == 0)
            return record.substr(start + prefix.size(), end - start - prefix.size());
        start = end + 1;
    }
    return std::string();
}

}  // namespace

ZRef<ZDeviceFactsLinux> ZDeviceFactsLinux::create() { return createWithRoot(std::string()); }

ZRef<ZDeviceFactsLinux> ZDeviceFactsLinux::createWithRoot(const std::string& root) {
    return ZRef<ZDeviceFactsLinux>(new ZDeviceFactsLinux(root));
}

ZDeviceFactsLinux::ZDeviceFactsLinux(std::string root) : m_root(std::move(root)) {}

void* ZDeviceFactsLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZDeviceFactsLinux, ZObject>(this, name);
}

void ZDeviceFactsLinux::osVersion(ZOSVersionFacts& out) {
    out = ZOSVersionFacts();
    struct utsname names;
    if (uname(&names) != 0)
        return;
    // "6.1.0-13-amd64": major, minor and the third number when there is one.
    const char* release = names.release;
    size_t pos = 0;
    out.major = leadingNumber(release, pos);
    if (release[pos] == '.') {
        ++pos;
        out.minor = leadingNumber(release, pos);
        if (release[pos] == '.') {
            ++pos;
            out.build = leadingNumber(release, pos);
        }
    }
}

ZRef<ZString> ZDeviceFactsLinux::computerName() {
    struct utsname names;
    if (uname(&names) != 0)
        return nullptr;
    return ZSystemFactFile::valueFromText(std::string(names.nodename, strnlen(names.nodename, sizeof names.nodename)));
}

uint16_t ZDeviceFactsLinux::processorArchitecture() {
    struct utsname names;
    if (uname(&names) != 0)
        return kZProcessorArchitectureUnknown;
    const std::string machine = names.machine;
    if (machine == "x86_64")
        return kZProcessorArchitectureAMD64;
    if (machine.size() == 4 && machine[0] == 'i' && machine.compare(2, 2, "86") == 0)
        return kZProcessorArchitectureIntel;
    if (machine == "aarch64" || machine == "arm64")
        return kZProcessorArchitectureARM64;
    if (machine.compare(0, 3, "arm") == 0)
        return kZProcessorArchitectureARM;
    return kZProcessorArchitectureUnknown;
}

ZRef<ZString> ZDeviceFactsLinux::processorName() {
    std::string cpuinfo;
    if (!ZSystemFactFile::readText(m_root + "/proc/cpuinfo", ZSystemFactFile::kTableLimit, cpuinfo))
        return nullptr;
    ZRef<ZArray> rows = ZWbemAccessor::processorRows(cpuinfo);
    ZRef<ZDictionary> first(rows ? ZConformsTo<ZDictionary>(rows->firstObject()) : nullptr);
    return first ? first->stringForKey(ZString::constant("Name").get()) : nullptr;
}

ZRef<ZWbemAccessor> ZDeviceFactsLinux::wbemAccessor() { return ZWbemAccessor::createWithRoot(m_root); }

bool ZDeviceFactsLinux::networkAdapters(std::vector<ZNetworkAdapterFacts>& out) {
    out.clear();
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    for (struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET || !isPlainName(entry->ifa_name))
            continue;
        const auto* link = reinterpret_cast<const struct sockaddr_ll*>(entry->ifa_addr);
        ZNetworkAdapterFacts adapter;
        adapter.name = entry->ifa_name;
        adapter.index = static_cast<uint32_t>(link->sll_ifindex);
        adapter.isLoopback = (entry->ifa_flags & IFF_LOOPBACK) != 0 || link->sll_hatype == ARPHRD_LOOPBACK;
        const size_t length = std::min<size_t>(link->sll_halen, sizeof link->sll_addr);
        adapter.address.assign(link->sll_addr, link->sll_addr + length);
        out.push_back(std::move(adapter));
    }
    freeifaddrs(list);
    // Whether a device backs an adapter is asked of /sys once per adapter.
    std::lock_guard<std::mutex> guard(m_lock);
    for (ZNetworkAdapterFacts& adapter : out) {
        const auto key = std::make_pair(adapter.index, adapter.name);
        auto known = m_hasDevice.find(key);
        if (known == m_hasDevice.end()) {
            struct stat info;
            const std::string path = m_root + "/sys/class/net/" + adapter.name + "/device";
            known = m_hasDevice.emplace(key, stat(path.c_str(), &info) == 0).first;
        }
        adapter.hasDevice = known->second;
    }
    return true;
}

bool ZDeviceFactsLinux::systemVolumeSerial(uint32_t& out) {
    struct statvfs info;
    const std::string path = m_root.empty() ? std::string("/") : m_root;
    if (statvfs(path.c_str(), &info) != 0)
        return false;
    // The file system's identifier: 64 bits from its UUID on most file
    // systems, folded to the 32 bits of a volume serial.
    const uint64_t fsid = info.f_fsid;
    out = static_cast<uint32_t>(fsid) ^ static_cast<uint32_t>(fsid >> 32);
    return out != 0;
}

ZRef<ZString> ZDeviceFactsLinux::systemDiskSerial() {
    struct stat info;
    const std::string rootPath = m_root.empty() ? std::string("/") : m_root;
    if (stat(rootPath.c_str(), &info) != 0)
        return nullptr;
    char name[64];
    std::snprintf(name, sizeof name, "%u:%u", major(info.st_dev), minor(info.st_dev));
    // The block device of the root file system, and the whole disk when it is
    // a partition.
    char resolved[PATH_MAX];
    const std::string link = m_root + "/sys/dev/block/" + name;
    if (!realpath(link.c_str(), resolved))
        return nullptr;
    std::string disk = resolved;
    struct stat partition;
    if (stat((disk + "/partition").c_str(), &partition) == 0)
        disk = disk.substr(0, disk.rfind('/'));
    for (const char* file : {"/device/serial", "/serial"}) {
        if (ZRef<ZString> serial = ZSystemFactFile::readValue(disk + file))
            return serial;
    }
    // Disks that do not tell it in /sys (SATA, SCSI) have it in the udev
    // database, filled from the drive's identification.
    ZRef<ZString> numbers = ZSystemFactFile::readValue(disk + "/dev");
    const char* diskNumbers = numbers ? numbers->UTF8String() : nullptr;
    if (!diskNumbers || std::strchr(diskNumbers, '/') || std::strstr(diskNumbers, ".."))
        return nullptr;
    std::string record;
    if (!ZSystemFactFile::readText(m_root + "/run/udev/data/b" + diskNumbers, ZSystemFactFile::kTableLimit, record))
        return nullptr;
    return ZSystemFactFile::valueFromText(udevProperty(record, "ID_SERIAL_SHORT"));
}

bool ZDeviceFactsLinux::processCPUSeconds(double& out) {
    struct timespec used;
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) != 0)
        return false;
    out = static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
    return true;
}

double ZDeviceFactsLinux::monotonicSeconds() {
    // Nanoseconds, as fine as the processor time it divides.
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return 0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

ZRef<ZString> ZDeviceFactsLinux::userName() {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found || !found->pw_name)
        return nullptr;
    return ZSystemFactFile::valueFromText(found->pw_name);
}

bool ZDeviceFactsLinux::isLocalSystem() { return geteuid() == 0; }

ZRef<ZString> ZDeviceFactsLinux::sessionUserSIDString() {
    if (!isLocalSystem())
        return nullptr;
    uid_t owner = 0;
    if (sd_pid_get_owner_uid(0, &owner) < 0 || owner == 0)
        return nullptr;
    return ZString::stringWithFormat("%u", static_cast<unsigned>(owner));
}
