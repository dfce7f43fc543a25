// TLPClipboardMessageClientCaps: clipboard message 0, the viewer's capabilities.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessage.h"

class ZDictionary;

class TLPClipboardMessageClientCaps : public TLPClipboardMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 0;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPClipboardMessageClientCaps> init();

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
    TLPClipboardMessageClientCaps() = default;
    ~TLPClipboardMessageClientCaps() override;

private:
    ZRef<ZDictionary> m_capabilities;
};
