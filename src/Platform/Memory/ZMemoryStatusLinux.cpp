#include "Platform/Memory/ZMemoryStatusLinux.h"

#include <sys/sysinfo.h>

bool ZMemoryStatusLinux::totalPhysicalBytes(uint64_t& out) {
    out = 0;
    struct sysinfo info {};
    if (sysinfo(&info) != 0)
        return false;
    const uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    // Refuse a product that does not fit rather than wrap.
    if (info.totalram != 0 && unit > UINT64_MAX / info.totalram)
        return false;
    out = static_cast<uint64_t>(info.totalram) * unit;
    return true;
}
