// Helpers of the media tests: write a coded object with the tagged binary
// coder and read it back into a fresh one.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"
#include "ArborModules/BinaryCoder/ZBinaryDecoder.h"
#include "ArborModules/BinaryCoder/ZBinaryEncoder.h"

// The bytes the object writes; empty with ok false when encoding failed.
inline std::vector<uint8_t> ZTestEncode(MDataCoding& object, ZResult* outResult = nullptr) {
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    const ZResult result = object.encodeWithCoder(*encoder);
    if (outResult)
        *outResult = result;
    if (result.failed())
        return {};
    const auto* bytes = static_cast<const uint8_t*>(encoder->data()->bytes());
    return std::vector<uint8_t>(bytes, bytes + encoder->data()->length());
}

// Decodes the bytes into the object; the indexing failure or the object's.
inline ZResult ZTestDecode(MDataCoding& object, const std::vector<uint8_t>& bytes) {
    ZRef<ZBinaryDecoder> decoder;
    const ZResult indexed = ZBinaryDecoder::createWithBytes(bytes.data(), bytes.size(), decoder);
    if (indexed.failed())
        return indexed;
    return object.decodeWithCoder(*decoder);
}
