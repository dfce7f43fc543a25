// TLPSoundMessageServerFormats: sound message 1, the host's version, the audio formats it can
// send in its order of preference and the request codes it accepts.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"

class ZMediaType;

class TLPSoundMessageServerFormats : public ZObject, public MDataCoding {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 1;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPSoundMessageServerFormats> init();
    // A message carrying the values given (objects retained, lists copied).
    static ZRef<TLPSoundMessageServerFormats> messageWith(int64_t version, std::vector<ZRef<ZMediaType>> formats,
                                                          std::vector<int64_t> requestCodes);

    // 1: the host's sound-channel version
    int64_t version() const { return m_version; }
    void setVersion(int64_t value) { m_version = value; }
    // 2: audio formats; each read becomes a new ZMutableMediaType
    const std::vector<ZRef<ZMediaType>>& formats() const { return m_formats; }
    void setFormats(std::vector<ZRef<ZMediaType>> value);
    // 3: viewer request codes the host accepts
    const std::vector<int64_t>& requestCodes() const { return m_requestCodes; }
    void setRequestCodes(std::vector<int64_t> value) { m_requestCodes = std::move(value); }

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPSoundMessageServerFormats() = default;
    ~TLPSoundMessageServerFormats() override;

private:
    int64_t m_version = 0;
    std::vector<ZRef<ZMediaType>> m_formats;
    std::vector<int64_t> m_requestCodes;
};
