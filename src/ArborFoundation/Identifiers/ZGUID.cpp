#include "ArborFoundation/Identifiers/ZGUID.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/System/ZRandom.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZGUID);

namespace {
// Text order of the bytes: the three numeric groups reversed, then the rest.
constexpr int kTextOrder[ZGUID::kByteCount] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

void storeLittleEndian32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t loadLittleEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
}  // namespace

ZGUID::ZGUID() { std::memset(m_bytes, 0, sizeof m_bytes); }

ZGUID::ZGUID(int32_t value) {
    std::memset(m_bytes, 0, sizeof m_bytes);
    const auto bits = static_cast<uint32_t>(value);
    m_bytes[12] = static_cast<uint8_t>(bits >> 24);
    m_bytes[13] = static_cast<uint8_t>(bits >> 16);
    m_bytes[14] = static_cast<uint8_t>(bits >> 8);
    m_bytes[15] = static_cast<uint8_t>(bits);
}

ZGUID::ZGUID(const uint8_t* bytes) { std::memcpy(m_bytes, bytes, sizeof m_bytes); }

ZRef<ZGUID> ZGUID::randomGUID() {
    ZRef<ZGUID> guid(new ZGUID());
    guid->fillRandom();
    return guid;
}

ZRef<ZGUID> ZGUID::GUIDWithBytes(const uint8_t* bytes) {
    if (!bytes)
        return nullptr;
    return ZRef<ZGUID>(new ZGUID(bytes));
}

ZRef<ZGUID> ZGUID::GUIDWithInt(int32_t value) { return ZRef<ZGUID>(new ZGUID(value)); }

ZRef<ZGUID> ZGUID::GUIDWithString(const ZString* text) {
    ZRef<ZGUID> guid(new ZGUID());
    if (guid->parseString(text).failed())
        return nullptr;
    return guid;
}

void ZGUID::fillRandom() {
    if (ZSecureRandomBytes(m_bytes, sizeof m_bytes).ok())
        return;
    for (size_t offset = 0; offset < kByteCount; offset += 4)
        storeLittleEndian32(m_bytes + offset, ZRandom32());
}

ZResult ZGUID::parseString(const ZString* text) {
    if (!text)
        return kZErrFail;
    ZRef<ZString> trimmed = text->stringByTrimmingWhitespace();
    const char* utf8 = trimmed ? trimmed->UTF8String() : nullptr;
    if (!utf8)
        return kZErrFail;
    unsigned char fields[kByteCount];
    const int converted = std::sscanf(utf8,
                                      "%02hhX%02hhX%02hhX%02hhX-%02hhX%02hhX-%02hhX%02hhX-%02hhX%02hhX-"
                                      "%02hhX%02hhX%02hhX%02hhX%02hhX%02hhX",
                                      &fields[0], &fields[1], &fields[2], &fields[3], &fields[4], &fields[5],
                                      &fields[6], &fields[7], &fields[8], &fields[9], &fields[10], &fields[11],
                                      &fields[12], &fields[13], &fields[14], &fields[15]);
    if (converted != static_cast<int>(kByteCount))
        return kZErrFail;
    for (size_t i = 0; i < kByteCount; ++i)
        m_bytes[kTextOrder[i]] = fields[i];
    return kZOK;
}

ZRef<ZString> ZGUID::formatted(const char* format) const {
    const uint8_t* b = m_bytes;
    return ZString::stringWithFormat(format, b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10],
                                     b[11], b[12], b[13], b[14], b[15]);
}

ZRef<ZString> ZGUID::string() const {
    return formatted("%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X");
}

ZRef<ZString> ZGUID::bracedString() const {
    return formatted("{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}");
}

ZRef<ZData> ZGUID::data() const { return ZData::dataWithBytes(m_bytes, sizeof m_bytes); }

bool ZGUID::isEqual(const ZObject* other) const {
    if (!other)
        return false;
    const ZGUID* guid = ZConformsTo<ZGUID>(const_cast<ZObject*>(other));
    return guid && std::memcmp(guid->m_bytes, m_bytes, sizeof m_bytes) == 0;
}

uint64_t ZGUID::hash() const {
    return loadLittleEndian32(m_bytes) ^ loadLittleEndian32(m_bytes + 4) ^ loadLittleEndian32(m_bytes + 8) ^
           loadLittleEndian32(m_bytes + 12);
}

ZRef<ZString> ZGUID::description() const { return bracedString(); }

ZRef<ZObject> ZGUID::copy() const { return ZRef<ZObject>(new ZGUID(m_bytes)); }

void* ZGUID::conformsTo(ZClassName name) { return ZConformsToChain<ZGUID, ZObject>(this, name); }
