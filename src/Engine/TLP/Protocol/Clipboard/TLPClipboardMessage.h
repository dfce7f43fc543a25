// TLPClipboardMessage: the common base of the clipboard channel's messages.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"

class TLPClipboardMessage : public ZObject, public MDataCoding {
public:
    Z_DECLARE_CLASS_NAME();

    void* conformsTo(ZClassName name) override;

protected:
    TLPClipboardMessage() = default;
    ~TLPClipboardMessage() override;
};
