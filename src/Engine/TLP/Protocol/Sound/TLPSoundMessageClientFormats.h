// TLPSoundMessageClientFormats: sound message 2, the audio formats the viewer can play, in its
// order of preference.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"

class ZMediaType;

class TLPSoundMessageClientFormats : public ZObject, public MDataCoding {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 2;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPSoundMessageClientFormats> init();

    // 1: viewer value, not used by the host
    uint32_t value1() const { return m_value1; }
    void setValue1(uint32_t value) { m_value1 = value; }
    // 2: audio formats; each read becomes a new ZMutableMediaType
    const std::vector<ZRef<ZMediaType>>& formats() const { return m_formats; }
    void setFormats(std::vector<ZRef<ZMediaType>> value);

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPSoundMessageClientFormats() = default;
    ~TLPSoundMessageClientFormats() override;

private:
    uint32_t m_value1 = 0;
    std::vector<ZRef<ZMediaType>> m_formats;
};
