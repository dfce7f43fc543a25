// Feeds arbitrary bytes, as a netlink route socket could deliver them, to the
// parser of link, address and route records. Nothing may crash, hang, leak or
// read past the bytes, and every record must hold what its kind allows.
#include <cstddef>
#include <cstdint>

#include "PlatformBackends/ArborModules/Network/ZNetlink.h"

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZNetlinkRecords records;
    ZNetlink::parse(data, size, records);
    // A record needs at least a message header and its fixed part, so the
    // count of records is bounded by the input.
    check(records.links.size() + records.addresses.size() + records.routes.size() <= size / 16);
    for (const ZNetlinkLink& link : records.links)
        check(link.name.size() <= size && link.hardwareAddress.size() <= size);
    for (const ZNetlinkAddress& address : records.addresses)
        check(address.address.size() == (address.family == 2 /* AF_INET */ ? 4u : 16u));
    // A second parse into the same records appends the same again.
    ZNetlinkRecords twice = records;
    ZNetlink::parse(data, size, twice);
    check(twice.links.size() == 2 * records.links.size() && twice.routes.size() == 2 * records.routes.size());
    return 0;
}
