// ZSmart: the named SMART attributes of one disk, from its model and firmware
// texts and its two 512-byte SMART sectors (attribute values and thresholds),
// named and flagged by the drive database. The sectors come from the disk:
// each is read only within its 512 bytes, and a shorter one counts as absent.
// Immutable once made; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZArray;
class ZDrive;
class ZMutableArray;
class ZString;

inline constexpr size_t kZSmartSectorLength = 512;

class ZSmart : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The attributes of the sectors (each kZSmartSectorLength bytes; null or
    // shorter: no attributes) for the drive the texts name.
    static ZRef<ZSmart> smartWithData(const ZString* model, const ZString* firmware, const uint8_t* attributes,
                                      size_t attributesLength, const uint8_t* thresholds, size_t thresholdsLength);
    // The same for a drive already looked up.
    static ZRef<ZSmart> smartWithDrive(const ZDrive& drive, const uint8_t* attributes, size_t attributesLength,
                                       const uint8_t* thresholds, size_t thresholdsLength);
    void* conformsTo(ZClassName name) override;

    // The ZSmartAttribute objects in slot order.
    ZRef<ZArray> attributes() const;
    // The pre-failure attributes failing now, in slot order (a new array).
    ZRef<ZMutableArray> failingPrefailAttributes() const;
    // Their names.
    ZRef<ZMutableArray> failingPrefailAttributeNames() const;

protected:
    ZSmart();
    ~ZSmart() override;

private:
    ZRef<ZMutableArray> m_attributes;
};
