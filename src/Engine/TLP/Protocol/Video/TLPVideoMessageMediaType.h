// TLPVideoMessageMediaType: video message 6, the media type of the frames that follow.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"

class ZMediaType;

class TLPVideoMessageMediaType : public ZObject, public MDataCoding {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 6;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPVideoMessageMediaType> init();
    // A message carrying the values given (objects retained, lists copied).
    static ZRef<TLPVideoMessageMediaType> messageWith(int64_t subtype, ZRef<ZMediaType> mediaType);

    // 1: subtype code of the media type; not read
    int64_t subtype() const { return m_subtype; }
    void setSubtype(int64_t value) { m_subtype = value; }
    // 2: the media type; the reader makes a new ZMutableMediaType
    ZMediaType* mediaType() const { return m_mediaType.get(); }
    void setMediaType(ZRef<ZMediaType> value);

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPVideoMessageMediaType() = default;
    ~TLPVideoMessageMediaType() override;

private:
    int64_t m_subtype = 0;
    ZRef<ZMediaType> m_mediaType;
};
