// TLPClipboardMessageServerCaps: clipboard message 1, the host's capabilities.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessage.h"

class ZDictionary;

class TLPClipboardMessageServerCaps : public TLPClipboardMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 1;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPClipboardMessageServerCaps> init();

    // 1 and 2, interleaved: the capability keys and their numbers; the reader
    // makes a new dictionary.
    ZDictionary* capabilities() const { return m_capabilities.get(); }
    void setCapabilities(ZRef<ZDictionary> value);

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPClipboardMessageServerCaps() = default;
    ~TLPClipboardMessageServerCaps() override;

private:
    ZRef<ZDictionary> m_capabilities;
};
