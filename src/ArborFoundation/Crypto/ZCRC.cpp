#include "ArborFoundation/Crypto/ZCRC.h"

#include <array>
#include <new>

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZCRC);
Z_REGISTER_CLASS(ZCRC, &ZCRC::create);

void* ZCRC::conformsTo(ZClassName name) { return ZConformsToChain<ZCRC, ZObject>(this, name); }

namespace {

// Entry i is the register after feeding the byte i into a zero register,
// most significant bit first.
constexpr std::array<uint32_t, 256> makeTable32(uint32_t polynomial) {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t reg = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 0x80000000u) ? (reg << 1) ^ polynomial : reg << 1;
        table[i] = reg;
    }
    return table;
}

constexpr std::array<uint16_t, 256> makeTable16(uint16_t polynomial) {
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t reg = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 0x8000u) ? ((reg << 1) ^ polynomial) & 0xFFFFu : (reg << 1) & 0xFFFFu;
        table[i] = static_cast<uint16_t>(reg);
    }
    return table;
}

constexpr std::array<uint32_t, 256> s_table32 = makeTable32(0x04C11DB7u);
constexpr std::array<uint16_t, 256> s_table16 = makeTable16(0x8005u);

}  // namespace

ZRef<ZObject> ZCRC::create() { return ZRef<ZObject>(new ZCRC); }

ZRef<ZCRC> ZCRC::sharedInstance() { return ZSharedInstance<ZCRC>(); }

uint32_t ZCRC::crc32(const void* bytes, int32_t length) {
    uint32_t reg = 0xFFFFFFFFu;
    if (!bytes || length <= 0)
        return reg;
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (int32_t i = 0; i < length; ++i)
        reg = (reg << 8) ^ s_table32[(reg >> 24) ^ p[i]];
    return reg;
}

uint16_t ZCRC::crc16(const void* bytes, uint32_t length) {
    if (!bytes || length == 0)
        return 0x0000;
    uint16_t reg = 0xFFFF;
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (uint32_t i = 0; i < length; ++i)
        reg = static_cast<uint16_t>((reg << 8) ^ s_table16[((reg >> 8) ^ p[i]) & 0xFF]);
    return static_cast<uint16_t>(reg ^ 0xFFFF);
}
