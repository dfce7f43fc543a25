// TLPSoundMessageTrainingAck: sound message 6, a viewer acknowledgement the host decodes and
// does not act on.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"

class TLPSoundMessageTrainingAck : public ZObject, public MDataCoding {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 6;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPSoundMessageTrainingAck> init();

    // 1: viewer value
    int64_t value1() const { return m_value1; }
    void setValue1(int64_t value) { m_value1 = value; }
    // 2: viewer value
    int64_t value2() const { return m_value2; }
    void setValue2(int64_t value) { m_value2 = value; }

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPSoundMessageTrainingAck() = default;
    ~TLPSoundMessageTrainingAck() override;

private:
    int64_t m_value1 = 0;
    int64_t m_value2 = 0;
};
