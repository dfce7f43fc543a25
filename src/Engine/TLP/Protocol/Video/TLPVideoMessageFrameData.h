// TLPVideoMessageFrameData: video message 7, one encoded picture. Frames that come out of
// an encoder carry the statistics group (fields 5 to 12, selected by a flag
// that is not itself sent): 5, 6, 9 and 12 always, 7 only while the encoder
// has a quality setting, 11 only while it has none, 8 and 10 only when set.
// Frames sent without an encoder end after field 4.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"

class ZMediaSample;
class ZString;

class TLPVideoMessageFrameData : public ZObject, public MDataCoding {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 7;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPVideoMessageFrameData> init();

    // 1: subtype code of the sample's media type; not read
    uint32_t subtype() const { return m_subtype; }
    void setSubtype(uint32_t value) { m_subtype = value; }
    // 2: always 0; not read
    uint32_t reserved() const { return m_reserved; }
    void setReserved(uint32_t value) { m_reserved = value; }
    // 3: the picture; the reader makes a new ZMutableMediaSample
    ZMediaSample* sample() const { return m_sample.get(); }
    void setSample(ZRef<ZMediaSample> value);
    // 4: 1 when the host expects a frame acknowledgement
    bool expectsAck() const { return m_expectsAck; }
    void setExpectsAck(bool value) { m_expectsAck = value; }
    // 5: capture latency, microseconds
    int64_t captureLatency() const { return m_captureLatency; }
    void setCaptureLatency(int64_t value) { m_captureLatency = value; }
    // 6: time spent in the encoder, microseconds
    int64_t encodeTime() const { return m_encodeTime; }
    void setEncodeTime(int64_t value) { m_encodeTime = value; }
    // 7: quality setting of the encoder, 0.0 to 1.0
    double quality() const { return m_quality; }
    void setQuality(double value) { m_quality = value; }
    // 8: codec name of the encoder
    ZString* encoderName() const { return m_encoderName.get(); }
    void setEncoderName(ZRef<ZString> value);
    // 9: value of the H.264 or HEVC encoder's parameters interface
    int64_t encoderValue() const { return m_encoderValue; }
    void setEncoderValue(int64_t value) { m_encoderValue = value; }
    // 10: method name of the capture source
    ZString* sourceName() const { return m_sourceName.get(); }
    void setSourceName(ZRef<ZString> value);
    // 11: bit rate asked of the encoder, bits per second
    int64_t bitRate() const { return m_bitRate; }
    void setBitRate(int64_t value) { m_bitRate = value; }
    // 12: capture latency plus encode time, microseconds
    int64_t totalTime() const { return m_totalTime; }
    void setTotalTime(int64_t value) { m_totalTime = value; }
    // Whether the statistics group is written; set by the reader when field 5
    // is there.
    bool hasStatistics() const { return m_hasStatistics; }
    void setHasStatistics(bool value) { m_hasStatistics = value; }
    // Whether field 7 (quality) or field 11 (bit rate) is written or was read.
    bool hasQuality() const { return m_hasQuality; }
    void setHasQuality(bool value) { m_hasQuality = value; }
    bool hasBitRate() const { return m_hasBitRate; }
    void setHasBitRate(bool value) { m_hasBitRate = value; }

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPVideoMessageFrameData() = default;
    ~TLPVideoMessageFrameData() override;

private:
    uint32_t m_subtype = 0;
    uint32_t m_reserved = 0;
    ZRef<ZMediaSample> m_sample;
    bool m_expectsAck = false;
    int64_t m_captureLatency = 0;
    int64_t m_encodeTime = 0;
    double m_quality = 0;
    ZRef<ZString> m_encoderName;
    int64_t m_encoderValue = 0;
    ZRef<ZString> m_sourceName;
    int64_t m_bitRate = 0;
    int64_t m_totalTime = 0;
    bool m_hasStatistics = false;
    bool m_hasQuality = false;
    bool m_hasBitRate = false;
};
