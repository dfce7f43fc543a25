// TLPSoundMessageSample: sound message 3, one block of encoded or raw audio.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"

class ZMediaSample;
class ZString;

class TLPSoundMessageSample : public ZObject, public MDataCoding {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 3;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPSoundMessageSample> init();
    // A message carrying the values given (objects retained, lists copied).
    static ZRef<TLPSoundMessageSample> messageWith(int64_t streamNumber, ZRef<ZMediaSample> sample, int64_t encodeTime,
                                                   ZRef<ZString> codecName);

    // 1: stream number of the host's sound stream
    int64_t streamNumber() const { return m_streamNumber; }
    void setStreamNumber(int64_t value) { m_streamNumber = value; }
    // 2: the audio; the reader makes a new ZMutableMediaSample
    ZMediaSample* sample() const { return m_sample.get(); }
    void setSample(ZRef<ZMediaSample> value);
    // 3: microseconds the encoder took; 0 without an encoder
    int64_t encodeTime() const { return m_encodeTime; }
    void setEncodeTime(int64_t value) { m_encodeTime = value; }
    // 4: name of the codec; written only when set
    ZString* codecName() const { return m_codecName.get(); }
    void setCodecName(ZRef<ZString> value);

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPSoundMessageSample() = default;
    ~TLPSoundMessageSample() override;

private:
    int64_t m_streamNumber = 0;
    ZRef<ZMediaSample> m_sample;
    int64_t m_encodeTime = 0;
    ZRef<ZString> m_codecName;
};
