// Feeds arbitrary bytes to the network facts' readers: the input split at
// 0x01 bytes gives the files of one /sys/class/net link folder in the order
// of kFiles, and its last piece is a resolver configuration. Nothing may
// crash, hang or leak, and what is read stays within its range: a speed no
// driver tells, more than three servers, a server that is no address or an
// overlong domain is never kept.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/IPHelper/ZIPHelperLinux.h"
#include "Platform/WMI/ZWbemNetwork.h"

namespace {

constexpr const char* kFiles[] = {"ifindex", "type",  "flags", "carrier", "operstate", "address",
                                  "speed",   "statistics/rx_bytes", "statistics/tx_bytes"};

std::string root() {
    static const std::string path = [] {
        char pattern[] = "/tmp/ZIPHelperLinuxFuzz.XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made)
            abort();
        const std::string top = made;
        for (const char* folder : {"/sys", "/sys/class", "/sys/class/net", "/sys/class/net/fz0",
                                   "/sys/class/net/fz0/statistics"}) {
            if (mkdir((top + folder).c_str(), 0700) != 0)
                abort();
        }
        return top;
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

bool isAddress(const std::string& text) {
    unsigned char bytes[sizeof(in6_addr)];
    return inet_pton(AF_INET, text.c_str(), bytes) == 1 || inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string top = root();
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    for (const char* file : kFiles) {
        const size_t end = start <= input.size() ? input.find('\x01', start) : std::string::npos;
        const std::string contents = start <= input.size() ? input.substr(start, end - start) : std::string();
        write(top + "/sys/class/net/fz0/" + file, contents);
        start = end == std::string::npos ? input.size() + 1 : end + 1;
    }
    const std::string resolverText = start <= input.size() ? input.substr(start) : std::string();

    std::vector<ZIPHelperLinux::Link> links;
    int error = 0;
    if (!ZIPHelperLinux::links(top, links, error) || links.size() != 1)
        abort();  // the folder is there with its ifindex file
    const ZIPHelperLinux::Link& link = links[0];
    if (link.speedBitsPerSecond > 10'000'000ull * 1'000'000ull || link.carrier > 1 || link.hardwareType > 0xFFFF)
        abort();
    const std::vector<ZWbemRecord> records = ZWbemNetwork::adapterRecords(top);
    if (records.size() != (link.index >= 0 ? 1u : 0u))
        abort();

    const ZWbemNetwork::Resolver resolver = ZWbemNetwork::resolverOfText(resolverText);
    if (resolver.servers.size() > 3 || resolver.domain.size() > 253)
        abort();
    for (const std::string& server : resolver.servers) {
        if (!isAddress(server))
            abort();
    }

    uint64_t value = 0;
    if (ZIPHelperLinux::parseNumber(input, 1000, value) && value > 1000)
        abort();
    return 0;
}
