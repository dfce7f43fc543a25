// ZStorageReportLinux: the storage area of the inventory report. An array
// with one dictionary per disk of the inventory (model, serial, interface,
// firmware revision, size, "uid"), each with its partitions and each
// partition with its logical disks (label, startup disk, total and free
// space, file system), and the disk's SMART health read from the disk
// itself: whether SMART is available, whether the disk predicts its failure,
// and the names of the pre-failure attributes failing now (through the drive
// database, by the model and firmware texts the disk itself tells). A disk that cannot be opened is described from the inventory:
// SMART-capable when its capabilities hold 10, healthy exactly for the
// status "OK" ("Pred Fail" and "Degraded": not healthy; any other: unknown).
// Null when the inventory or its disk query is missing.
#pragma once

#include <cstdint>
#include <string>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/Reports/MReport.h"

class ZDictionary;
class ZMutableArray;
class ZMutableDictionary;
class ZString;
class ZWbemAccessor;

class ZStorageReportLinux : public ZObject, public ZStorageReport {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();
    void* conformsTo(ZClassName name) override;

    ZRef<ZObject> report() override;

    // The report from the inventory (null: none).
    static ZRef<ZMutableArray> reportFrom(ZWbemAccessor* inventory);
    // The SMART facts of the disk "\\.\PHYSICALDRIVEn" read from its node:
    // capable, then (for a capable disk) the status and the failing
    // attributes that could be read; null when the disk cannot be opened.
    static ZRef<ZMutableDictionary> smartOfDisk(const ZString* deviceID, const ZString* model,
                                               const ZString* firmware);
    // The same for the disk node as drive number n.
    static ZRef<ZMutableDictionary> smartOfNode(const std::string& node, const std::string& deviceID,
                                               uint32_t driveNumber, const ZString* model, const ZString* firmware);
    // The inventory's SMART facts of a disk object into the disk entry.
    static void addInventorySmart(ZMutableDictionary& disk, const ZDictionary& object);

protected:
    ZStorageReportLinux() = default;
    ~ZStorageReportLinux() override = default;
};
