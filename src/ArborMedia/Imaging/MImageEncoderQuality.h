// MImageEncoderQuality: an image encoder whose output trades size for
// fidelity (JPEG).
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class MImageEncoderQuality : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // 0.0 (smallest) to 1.0 (best). Stored as given; the encoder brings any
    // value, NaN and infinities included, into its own range when it encodes.
    virtual void setQuality(float quality) = 0;
};
