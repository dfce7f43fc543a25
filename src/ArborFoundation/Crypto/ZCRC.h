// ZCRC: the two checksums of the system, CRC-32/MPEG-2 and a 16-bit CRC over
// the polynomial 0x8005. Both are table-driven, most significant bit first,
// without reflection.
//
// The checksums need no object; the registered shared instance exists for
// callers that want one. Any thread: the tables are constant.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZCRC : public ZObject {
    Z_DECLARE_CLASS();

public:
    // "ZCRC", then the ZObject answers.
    void* conformsTo(ZClassName name) override;

    // The registry's creator: a new ZCRC with count 0.
    static ZRef<ZObject> create();
    // The registry's shared ZCRC, retained; null once the registry is gone.
    static ZRef<ZCRC> sharedInstance();

    // CRC-32/MPEG-2: polynomial 0x04C11DB7, register starting at 0xFFFFFFFF,
    // no final XOR ("123456789" gives 0x0376E6E7). A length of 0 or less (or
    // null bytes) gives 0xFFFFFFFF.
    static uint32_t crc32(const void* bytes, int32_t length);
    // Polynomial 0x8005, register starting at 0xFFFF, the result complemented
    // ("123456789" gives 0x5118). No bytes give 0x0000.
    static uint16_t crc16(const void* bytes, uint32_t length);

protected:
    ZCRC() = default;
    ~ZCRC() override = default;
};
