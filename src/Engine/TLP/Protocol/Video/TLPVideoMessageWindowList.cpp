#include "Engine/TLP/Protocol/Video/TLPVideoMessageWindowList.h"

#include "ArborMedia/Media/ZSampleWindowList.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPVideoMessageWindowList);

TLPVideoMessageWindowList::~TLPVideoMessageWindowList() = default;

ZRef<TLPVideoMessageWindowList> TLPVideoMessageWindowList::init() {
    return ZRef<TLPVideoMessageWindowList>(new TLPVideoMessageWindowList());
}

void* TLPVideoMessageWindowList::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPVideoMessageWindowList, ZObject, MDataCoding>(this, name);
}

void TLPVideoMessageWindowList::setWindowList(ZRef<ZSampleWindowList> value) { m_windowList = std::move(value); }

ZResult TLPVideoMessageWindowList::encodeWithCoder(MDataEncoder& encoder) {
    Z_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    if (m_windowList)
        Z_RETURN_IF_FAILED(TLPMessageCoding::encodeNested(encoder, m_windowList.get(), 1));
    else
        Z_RETURN_IF_FAILED(encoder.encodeObject(nullptr, 1));  // a missing list travels as null
    return kZOK;
}

ZResult TLPVideoMessageWindowList::decodeWithCoder(MDataDecoder& decoder) {
    ZRef<MDataDecoder> nested;
    Z_RETURN_IF_FAILED(TLPMessageCoding::openNested(decoder, 1, 0, nested));
    ZRef<ZSampleWindowList> list = ZSampleWindowList::init();
    if (!list)
        return kZErrFail;
    Z_RETURN_IF_FAILED(list->decodeWithCoder(*nested));
    m_windowList = std::move(list);
    return kZOK;
}
