#include "Engine/TLP/Protocol/Video/TLPVideoLockScreen.h"

#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPVideoLockScreen);

TLPVideoLockScreen::~TLPVideoLockScreen() = default;

ZRef<TLPVideoLockScreen> TLPVideoLockScreen::init() { return ZRef<TLPVideoLockScreen>(new TLPVideoLockScreen()); }

ZRef<TLPVideoLockScreen> TLPVideoLockScreen::messageWith(uint8_t lock, ZRef<ZString> text) {
    ZRef<TLPVideoLockScreen> message = init();
    message->m_lock = lock;
    message->m_text = std::move(text);
    return message;
}

void* TLPVideoLockScreen::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPVideoLockScreen, TLPVideoMessage>(this, name);
}

ZResult TLPVideoLockScreen::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(m_lock, 1));
    if (m_text)
        TLP_RETURN_IF_FAILED(encoder.encodeString(m_text.get(), 2));
    return kZOK;
}

ZResult TLPVideoLockScreen::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(decoder.decodeUInt8(&m_lock, 1, 0));
    if (TLPMessageCoding::hasField(decoder, 2))
        TLP_RETURN_IF_FAILED(decoder.decodeString(m_text, 2, 0));
    return kZOK;
}
