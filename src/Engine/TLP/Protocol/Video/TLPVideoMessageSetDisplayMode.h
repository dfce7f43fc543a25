// TLPVideoMessageSetDisplayMode: video message 30, the viewer's request to switch a display to
// one of its modes, named by display id and mode id.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Values/ZGeometry.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"

class TLPVideoMessageSetDisplayMode : public ZObject, public MDataCoding {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 30;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPVideoMessageSetDisplayMode> init();

    // 1: display id
    uint32_t displayId() const { return m_displayId; }
    void setDisplayId(uint32_t value) { m_displayId = value; }
    // 2: id of the wanted mode
    uint32_t modeId() const { return m_modeId; }
    void setModeId(uint32_t value) { m_modeId = value; }
    // 3: value from the chosen mode, not interpreted
    double modeValue() const { return m_modeValue; }
    void setModeValue(double value) { m_modeValue = value; }
    // 4: size of the chosen mode, not interpreted
    ZIntSize modeSize() const { return m_modeSize; }
    void setModeSize(ZIntSize value) { m_modeSize = value; }

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPVideoMessageSetDisplayMode() = default;
    ~TLPVideoMessageSetDisplayMode() override;

private:
    uint32_t m_displayId = 0;
    uint32_t m_modeId = 0;
    double m_modeValue = 0;
    ZIntSize m_modeSize;
};
