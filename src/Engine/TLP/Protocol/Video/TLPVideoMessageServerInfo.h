// TLPVideoMessageServerInfo: video message 1, what the host can send: its version, video
// formats, feature codes and the request codes it accepts.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessage.h"

class TLPVideoMessageServerInfo : public TLPVideoMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 1;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPVideoMessageServerInfo> init();
    // A message carrying the values given (objects retained, lists copied).
    static ZRef<TLPVideoMessageServerInfo> messageWith(int64_t version, std::vector<int64_t> formats,
                                                       std::vector<int64_t> features,
                                                       std::vector<int64_t> requestCodes);

    // 1: video-channel version of the host
    int64_t version() const { return m_version; }
    void setVersion(int64_t value) { m_version = value; }
    // 2: video format codes the host can send
    const std::vector<int64_t>& formats() const { return m_formats; }
    void setFormats(std::vector<int64_t> value) { m_formats = std::move(value); }
    // 3: server feature codes
    const std::vector<int64_t>& features() const { return m_features; }
    void setFeatures(std::vector<int64_t> value) { m_features = std::move(value); }
    // 4: viewer message codes the host accepts
    const std::vector<int64_t>& requestCodes() const { return m_requestCodes; }
    void setRequestCodes(std::vector<int64_t> value) { m_requestCodes = std::move(value); }

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPVideoMessageServerInfo() = default;
    ~TLPVideoMessageServerInfo() override;

private:
    int64_t m_version = 0;
    std::vector<int64_t> m_formats;
    std::vector<int64_t> m_features;
    std::vector<int64_t> m_requestCodes;
};
