// ZVideoDecoder: the base of video decoders, whose implementations are found
// in the class registry under "ZVideoDecoder" (this class's name).
#pragma once

#include "ArborMedia/Media/ZMediaTransform.h"

class ZVideoDecoder : public ZMediaTransform {
    Z_DECLARE_CLASS();

public:
    // A capability query that decoders answer false unless they say otherwise.
    virtual bool decoderQuery() const { return false; }

    void* conformsTo(ZClassName name) override;

protected:
    ZVideoDecoder();
    ~ZVideoDecoder() override;
};
