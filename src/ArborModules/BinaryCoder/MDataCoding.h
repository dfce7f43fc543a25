// MDataCoding: what a record class implements to be written and read by the
// tagged binary coder. Field numbers are the record class's own choice;
// readers test optional and repeated fields with occurrenceCount.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class MDataDecoder;
class MDataEncoder;

class MDataCoding : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // Writes the record's fields into the encoder.
    virtual ZResult encodeWithCoder(MDataEncoder& encoder) = 0;
    // Reads them back from the decoder.
    virtual ZResult decodeWithCoder(MDataDecoder& decoder) = 0;
};
