// TLPInputMessageShortcut: input message 9, a shortcut to run by name.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessage.h"

class ZString;

class TLPInputMessageShortcut : public TLPInputMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 9;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPInputMessageShortcut> init();

    // 1: name of the shortcut, one the host listed
    ZString* name() const { return m_name.get(); }
    void setName(ZRef<ZString> value);

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPInputMessageShortcut() = default;
    ~TLPInputMessageShortcut() override;

private:
    ZRef<ZString> m_name;
};
