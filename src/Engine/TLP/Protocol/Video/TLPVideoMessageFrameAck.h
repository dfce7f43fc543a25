// TLPVideoMessageFrameAck: video message 8, the viewer's acknowledgement of a frame that
// asked for one.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"

class TLPVideoMessageFrameAck : public ZObject, public MDataCoding {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 8;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPVideoMessageFrameAck> init();

    // 1: viewer value, not interpreted
    double value1() const { return m_value1; }
    void setValue1(double value) { m_value1 = value; }
    // 2: viewer value, not interpreted
    double value2() const { return m_value2; }
    void setValue2(double value) { m_value2 = value; }
    // 3: viewer value, not interpreted
    double value3() const { return m_value3; }
    void setValue3(double value) { m_value3 = value; }

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPVideoMessageFrameAck() = default;
    ~TLPVideoMessageFrameAck() override;

private:
    double m_value1 = 0;
    double m_value2 = 0;
    double m_value3 = 0;
};
