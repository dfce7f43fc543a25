#include "ArborModules/Reports/ZDrivesDB.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Regex/ZRegex.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Reports/ZDrive.h"
#include "ArborModules/Reports/ZDrivesDBTable.h"

Z_DEFINE_CLASS_NAME(ZDrivesDB);

namespace {

// One drive entry with its compiled patterns (a firmware pattern of null
// matches any firmware).
struct CompiledEntry {
    const ZDriveEntry* entry;
    ZRef<ZRegex> model;
    ZRef<ZRegex> firmware;
};

struct Compiled {
    const ZDriveEntry* defaults = nullptr;
    std::vector<CompiledEntry> drives;
};

// The database's entries compiled once. The revision line (patterns "-") is
// no drive; an entry whose pattern does not compile can match nothing.
const Compiled& compiled() {
    static Compiled* table = [] {
        auto* t = new Compiled();
        for (size_t i = 0; i < kZDriveEntryCount; ++i) {
            const ZDriveEntry& entry = kZDriveEntries[i];
            const int32_t kind = ZDrive::kindOfFamily(entry.modelFamily);
            if (kind == kZDriveKindDefault && !t->defaults)
                t->defaults = &entry;
            if (kind != kZDriveKindDrive || std::strcmp(entry.modelPattern, "-") == 0)
                continue;
            CompiledEntry c{&entry, ZRegex::regexWithPattern(ZString::constant(entry.modelPattern).get(), 0), nullptr};
            if (!c.model)
                continue;
            if (entry.firmwarePattern && *entry.firmwarePattern) {
                c.firmware = ZRegex::regexWithPattern(ZString::constant(entry.firmwarePattern).get(), 0);
                if (!c.firmware)
                    continue;
            }
            t->drives.push_back(std::move(c));
        }
        return t;
    }();
    return *table;
}

bool isFound(ZRegex& pattern, const ZString* text) {
    ZRef<ZMutableArray> match = pattern.firstMatchInString(text);
    return match && match->count() > 0;
}

}  // namespace

void* ZDrivesDB::conformsTo(ZClassName name) { return ZConformsToChain<ZDrivesDB, ZObject>(this, name); }

ZRef<ZDrive> ZDrivesDB::driveForModel(const ZString* model, const ZString* firmware) {
    ZRef<ZString> empty = ZString::constant("");
    const ZString* modelText = model ? model : empty.get();
    const ZString* firmwareText = firmware ? firmware : empty.get();
    const Compiled& table = compiled();
    for (const CompiledEntry& c : table.drives) {
        if (isFound(*c.model, modelText) && (!c.firmware || isFound(*c.firmware, firmwareText)))
            return ZDrive::create(table.defaults, c.entry, kZDriveKindDrive);
    }
    return ZDrive::create(table.defaults, nullptr, kZDriveKindDefault);
}
