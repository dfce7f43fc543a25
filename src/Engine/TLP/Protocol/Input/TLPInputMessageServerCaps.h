// TLPInputMessageServerCaps: input message 1, the host's input capabilities: a flag, the
// shortcuts it can run and the input codes it accepts.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessage.h"

class ZString;

class TLPInputMessageServerCaps : public TLPInputMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 1;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPInputMessageServerCaps> init();
    // A message carrying the values given (objects retained, lists copied).
    static ZRef<TLPInputMessageServerCaps> messageWith(uint8_t flag, std::vector<ZRef<ZString>> shortcuts,
                                                       std::vector<int64_t> codes);

    // 1: flag, 1 from this host
    uint8_t flag() const { return m_flag; }
    void setFlag(uint8_t value) { m_flag = value; }
    // 2: names of the shortcuts the host can run
    const std::vector<ZRef<ZString>>& shortcuts() const { return m_shortcuts; }
    void setShortcuts(std::vector<ZRef<ZString>> value);
    // 3: input message codes the host accepts
    const std::vector<int64_t>& codes() const { return m_codes; }
    void setCodes(std::vector<int64_t> value) { m_codes = std::move(value); }

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPInputMessageServerCaps() = default;
    ~TLPInputMessageServerCaps() override;

private:
    uint8_t m_flag = 0;
    std::vector<ZRef<ZString>> m_shortcuts;
    std::vector<int64_t> m_codes;
};
