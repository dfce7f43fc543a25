// ZMemoryStatusLinux: the memory status the inventory needs, from sysinfo.
// Any thread.
#pragma once

#include <cstdint>

class ZMemoryStatusLinux {
public:
    // The physical memory the system manages, in bytes; false when the
    // system does not say.
    static bool totalPhysicalBytes(uint64_t& out);
};
