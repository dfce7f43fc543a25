// ZMemoryReportLinux: the memory area of the inventory report. An array with
// one dictionary per memory module, read from the firmware's SMBIOS table
// (version 2.3 or later: the modules of the system-memory array) and, when
// that gives none, from the inventory's physical-memory objects: slot name,
// size in bytes, speed in hertz, type, maker, serial and part numbers, and
// "uid", the digest of the slot name. When the modules add up to less than
// the physical memory the system manages, the array is one entry "#0" with
// that total instead. Null only when no module list could be made and the
// memory status is unknown.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/Reports/MReport.h"

class ZMutableArray;
class ZWbemAccessor;

class ZMemoryReportLinux : public ZObject, public ZMemoryReport {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();
    void* conformsTo(ZClassName name) override;

    ZRef<ZObject> report() override;

    // The report from these sources: the raw SMBIOS blob (null: none), the
    // inventory (null: none) and the total physical memory (null: unknown).
    static ZRef<ZMutableArray> reportFrom(const uint8_t* smbios, size_t smbiosSize, ZWbemAccessor* inventory,
                                          const uint64_t* totalPhysical);
    // The modules of the blob's system-memory array; null when it holds none
    // or is older than version 2.3.
    static ZRef<ZMutableArray> modulesFromSMBIOS(const uint8_t* smbios, size_t size);
    // The modules of the inventory's physical-memory objects; null without
    // an inventory.
    static ZRef<ZMutableArray> modulesFromInventory(ZWbemAccessor* inventory);

protected:
    ZMemoryReportLinux() = default;
    ~ZMemoryReportLinux() override = default;
};
