// TLPVideoMessageDisplayInfo: video message 3, the host's display configuration: main
// display, desktop bounds and every display with its modes.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Values/ZGeometry.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"
#include "Engine/TLP/Protocol/Video/TLPVideoRecords.h"

class TLPVideoMessageDisplayInfo : public ZObject, public MDataCoding {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 3;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPVideoMessageDisplayInfo> init();
    // A message carrying the values given (objects retained, lists copied).
    static ZRef<TLPVideoMessageDisplayInfo> messageWith(uint32_t mainDisplayId, ZIntRect physicalRect,
                                                        ZIntRect logicalRect, TLDisplayInfoList displays,
                                                        int8_t isWithoutDisplayManager, int8_t reserved);

    // 1: id of the main display
    uint32_t mainDisplayId() const { return m_mainDisplayId; }
    void setMainDisplayId(uint32_t value) { m_mainDisplayId = value; }
    // 2: physical bounds of the whole desktop
    ZIntRect physicalRect() const { return m_physicalRect; }
    void setPhysicalRect(ZIntRect value) { m_physicalRect = value; }
    // 3: logical bounds of the whole desktop
    ZIntRect logicalRect() const { return m_logicalRect; }
    void setLogicalRect(ZIntRect value) { m_logicalRect = value; }
    // 4: every display, in the configuration's order
    const TLDisplayInfoList& displays() const { return m_displays; }
    void setDisplays(TLDisplayInfoList value);
    // 5: 1 when the session runs without the display manager
    int8_t isWithoutDisplayManager() const { return m_isWithoutDisplayManager; }
    void setIsWithoutDisplayManager(int8_t value) { m_isWithoutDisplayManager = value; }
    // 6: always 0; not read
    int8_t reserved() const { return m_reserved; }
    void setReserved(int8_t value) { m_reserved = value; }

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPVideoMessageDisplayInfo() = default;
    ~TLPVideoMessageDisplayInfo() override;

private:
    uint32_t m_mainDisplayId = 0;
    ZIntRect m_physicalRect;
    ZIntRect m_logicalRect;
    TLDisplayInfoList m_displays;
    int8_t m_isWithoutDisplayManager = 0;
    int8_t m_reserved = 0;
};
