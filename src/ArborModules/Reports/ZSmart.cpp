#include "ArborModules/Reports/ZSmart.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Reports/ZDrive.h"
#include "ArborModules/Reports/ZDrivesDB.h"
#include "ArborModules/Reports/ZSmartAttribute.h"

Z_DEFINE_CLASS_NAME(ZSmart);

namespace {

constexpr size_t kSlots = 30;
constexpr size_t kSlotLength = 12;
constexpr size_t kFirstSlot = 2;  // after the 16-bit revision

}  // namespace

ZSmart::ZSmart() : m_attributes(ZMutableArray::array()) {}

ZSmart::~ZSmart() = default;

void* ZSmart::conformsTo(ZClassName name) { return ZConformsToChain<ZSmart, ZObject>(this, name); }

ZRef<ZSmart> ZSmart::smartWithData(const ZString* model, const ZString* firmware, const uint8_t* attributes,
                                   size_t attributesLength, const uint8_t* thresholds, size_t thresholdsLength) {
    ZRef<ZDrive> drive = ZDrivesDB::driveForModel(model, firmware);
    if (!drive)
        return nullptr;
    return smartWithDrive(*drive, attributes, attributesLength, thresholds, thresholdsLength);
}

ZRef<ZSmart> ZSmart::smartWithDrive(const ZDrive& drive, const uint8_t* attributes, size_t attributesLength,
                                    const uint8_t* thresholds, size_t thresholdsLength) {
    ZRef<ZSmart> smart(new ZSmart());
    if (!smart->m_attributes)
        return nullptr;
    // 2 + 30 * 12 = 362 bytes of each sector are read; a sector shorter than
    // its 512 bytes is no sector.
    if (!attributes || attributesLength < kZSmartSectorLength)
        return smart;
    const bool hasThresholds = thresholds && thresholdsLength >= kZSmartSectorLength;
    for (size_t slot = 0; slot < kSlots; ++slot) {
        const uint8_t* entry = attributes + kFirstSlot + slot * kSlotLength;
        const uint8_t id = entry[0];
        if (id == 0)
            continue;
        const ZAttributeDefinition& definition = drive.definitionForID(id);
        if (!definition.name)
            continue;
        const uint16_t flags = static_cast<uint16_t>(entry[1] | entry[2] << 8);
        const uint8_t current = entry[3];
        const uint8_t worst = entry[4];
        uint8_t threshold = 0;
        int32_t state = kZSmartStateNoThreshold;
        if (definition.flags & kZAttributeNoNormalized) {
            state = kZSmartStateNoNormalized;
        } else if (hasThresholds) {
            // The same slot when its ID matches, else the first slot with it.
            const uint8_t* found = nullptr;
            const uint8_t* same = thresholds + kFirstSlot + slot * kSlotLength;
            if (same[0] == id) {
                found = same;
            } else {
                for (size_t i = 0; i < kSlots && !found; ++i) {
                    const uint8_t* other = thresholds + kFirstSlot + i * kSlotLength;
                    if (other[0] == id)
                        found = other;
                }
            }
            if (found) {
                threshold = found[1];
                if (threshold == 0)
                    state = kZSmartStateOK;
                else if (current <= threshold)
                    state = kZSmartStateFailingNow;
                else if (!(definition.flags & kZAttributeNoWorst) && worst <= threshold)
                    state = kZSmartStateFailedInPast;
                else
                    state = kZSmartStateOK;
            }
        }
        ZRef<ZSmartAttribute> attribute =
            ZSmartAttribute::create(definition.name, flags, current, worst, threshold, state);
        if (!attribute || smart->m_attributes->addObject(attribute.get()).failed())
            return nullptr;
    }
    return smart;
}

ZRef<ZArray> ZSmart::attributes() const { return m_attributes; }

ZRef<ZMutableArray> ZSmart::failingPrefailAttributes() const {
    ZRef<ZMutableArray> failing = ZMutableArray::array();
    for (uint64_t i = 0; failing && i < m_attributes->count(); ++i) {
        auto* attribute = ZConformsTo<ZSmartAttribute>(m_attributes->objectAtIndexUnretained(i));
        if (attribute && attribute->isPrefailure() && attribute->state() == kZSmartStateFailingNow &&
            failing->addObject(attribute).failed())
            return nullptr;
    }
    return failing;
}

ZRef<ZMutableArray> ZSmart::failingPrefailAttributeNames() const {
    ZRef<ZMutableArray> failing = failingPrefailAttributes();
    ZRef<ZMutableArray> names = ZMutableArray::array();
    for (uint64_t i = 0; failing && names && i < failing->count(); ++i) {
        auto* attribute = ZConformsTo<ZSmartAttribute>(failing->objectAtIndexUnretained(i));
        if (names->addObject(attribute->name()).failed())
            return nullptr;
    }
    return failing ? names : nullptr;
}
