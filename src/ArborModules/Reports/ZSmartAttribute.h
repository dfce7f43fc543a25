// ZSmartAttribute: one named SMART attribute of a disk as its two SMART
// sectors give it: status flags (bit 0 pre-failure, bit 1 collected online),
// current and worst normalized values, the threshold (0 when none) and the
// state against it. Immutable; any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZString;

// States.
inline constexpr int32_t kZSmartStateAbsent = 0;
inline constexpr int32_t kZSmartStateNoNormalized = 1;
inline constexpr int32_t kZSmartStateNoThreshold = 2;
inline constexpr int32_t kZSmartStateOK = 3;
inline constexpr int32_t kZSmartStateFailedInPast = 4;
inline constexpr int32_t kZSmartStateFailingNow = 5;

class ZSmartAttribute : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZSmartAttribute> create(ZRef<ZString> name, uint16_t flags, uint8_t current, uint8_t worst,
                                        uint8_t threshold, int32_t state);
    void* conformsTo(ZClassName name) override;

    ZString* name() const { return m_name.get(); }
    uint16_t flags() const { return m_flags; }
    bool isPrefailure() const { return (m_flags & 0x01) != 0; }
    bool isOnline() const { return (m_flags & 0x02) != 0; }
    uint8_t current() const { return m_current; }
    uint8_t worst() const { return m_worst; }
    uint8_t threshold() const { return m_threshold; }
    int32_t state() const { return m_state; }

protected:
    ZSmartAttribute(ZRef<ZString> name, uint16_t flags, uint8_t current, uint8_t worst, uint8_t threshold,
                    int32_t state);
    ~ZSmartAttribute() override;

private:
    ZRef<ZString> m_name;
    uint16_t m_flags;
    uint8_t m_current;
    uint8_t m_worst;
    uint8_t m_threshold;
    int32_t m_state;
};
