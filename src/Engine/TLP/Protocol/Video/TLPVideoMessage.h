// TLPVideoMessage: the common base of the video messages of the session, frame
// and cursor groups that answer for the base name.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"

class TLPVideoMessage : public ZObject, public MDataCoding {
public:
    Z_DECLARE_CLASS_NAME();

    void* conformsTo(ZClassName name) override;

protected:
    TLPVideoMessage() = default;
    ~TLPVideoMessage() override;
};
