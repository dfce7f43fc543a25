// TLPInputMessage: the common base of the input channel's messages.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"

class TLPInputMessage : public ZObject, public MDataCoding {
public:
    Z_DECLARE_CLASS_NAME();

    void* conformsTo(ZClassName name) override;

protected:
    TLPInputMessage() = default;
    ~TLPInputMessage() override;
};
