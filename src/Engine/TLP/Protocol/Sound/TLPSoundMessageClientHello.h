// TLPSoundMessageClientHello: sound message 0, the viewer's greeting with its sound-channel
// version.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"

class TLPSoundMessageClientHello : public ZObject, public MDataCoding {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 0;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPSoundMessageClientHello> init();

    // 1: the viewer's sound-channel version
    int64_t version() const { return m_version; }
    void setVersion(int64_t value) { m_version = value; }

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPSoundMessageClientHello() = default;
    ~TLPSoundMessageClientHello() override;

private:
    int64_t m_version = 0;
};
