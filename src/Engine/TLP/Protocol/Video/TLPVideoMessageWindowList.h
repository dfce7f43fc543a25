// TLPVideoMessageWindowList: video message 11, the windows over the frame that follows; a
// missing list is written as a null field.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"

class ZSampleWindowList;

class TLPVideoMessageWindowList : public ZObject, public MDataCoding {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 11;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPVideoMessageWindowList> init();

    // 1: the window list; the reader makes a new ZSampleWindowList
    ZSampleWindowList* windowList() const { return m_windowList.get(); }
    void setWindowList(ZRef<ZSampleWindowList> value);

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPVideoMessageWindowList() = default;
    ~TLPVideoMessageWindowList() override;

private:
    ZRef<ZSampleWindowList> m_windowList;
};
