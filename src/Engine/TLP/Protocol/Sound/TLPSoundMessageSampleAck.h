// TLPSoundMessageSampleAck: sound message 4, the viewer's acknowledgement of a sample.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"

class TLPSoundMessageSampleAck : public ZObject, public MDataCoding {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 4;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPSoundMessageSampleAck> init();

    // 1: time stamp, seconds, of the sample acknowledged
    double timestamp() const { return m_timestamp; }
    void setTimestamp(double value) { m_timestamp = value; }
    // 2: audio the viewer holds buffered, microseconds
    int64_t bufferedMicroseconds() const { return m_bufferedMicroseconds; }
    void setBufferedMicroseconds(int64_t value) { m_bufferedMicroseconds = value; }

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPSoundMessageSampleAck() = default;
    ~TLPSoundMessageSampleAck() override;

private:
    double m_timestamp = 0;
    int64_t m_bufferedMicroseconds = 0;
};
