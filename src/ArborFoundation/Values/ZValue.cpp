#include "ArborFoundation/Values/ZValue.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZValue);

namespace {

constexpr char kPointerEncoding[] = "^v";
// Nesting deeper than this is treated as malformed, so a hostile encoding
// cannot exhaust the stack.
constexpr int kMaxEncodingDepth = 64;

bool isIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentifierChar(char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9'); }

int64_t sizeOfElement(const char** cursor, int depth) {
    if (depth > kMaxEncodingDepth)
        return -1;
    const char* p = *cursor;
    char c = *p++;
    int64_t size = -1;
    switch (c) {
    case 'B': case 'C': case 'c': size = 1; break;
    case 'S': case 's': size = 2; break;
    case 'I': case 'i': case 'l': case 'f': size = 4; break;
    case 'L': case 'Q': case 'q': case 'd': case '*': size = 8; break;
    case 'v': size = 0; break;
    case '^':
        if (sizeOfElement(&p, depth + 1) < 0)
            return -1;
        size = 8;
        break;
    case '{': {
        if (!ZValue::skipTypeIdentifier(&p) || *p != '=')
            return -1;
        ++p;
        size = 0;
        while (*p != '}') {
            if (*p == '\0')
                return -1;
            int64_t member = sizeOfElement(&p, depth + 1);
            if (member < 0)
                return -1;
            size += member;
        }
        ++p;
        break;
    }
    default:
        return -1;
    }
    *cursor = p;
    return size;
}

uint64_t loadLittleEndian(const uint8_t* p, size_t count) {
    uint64_t word = 0;
    for (size_t i = count; i-- > 0;)
        word = (word << 8) | p[i];
    return word;
}

void appendFormat(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendFormat(std::string& text, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int needed = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (needed > 0) {
        size_t old = text.size();
        text.resize(old + static_cast<size_t>(needed) + 1);
        std::vsnprintf(text.data() + old, static_cast<size_t>(needed) + 1, format, again);
        text.resize(old + static_cast<size_t>(needed));
    }
    va_end(again);
}

}  // namespace

const char* ZRangeEncoding() { return "{ZRange=LL}"; }
const char* ZPointEncoding() { return "{ZPoint=ff}"; }
const char* ZSizeEncoding() { return "{ZSize=ff}"; }
const char* ZRectEncoding() { return "{ZRect=ffff}"; }
const char* ZIntPointEncoding() { return "{ZIntPoint=LL}"; }
const char* ZIntSizeEncoding() { return "{ZIntSize=LL}"; }
const char* ZIntRectEncoding() { return "{ZIntRect=LLLL}"; }

ZValue::~ZValue() = default;

ZRef<ZValue> ZValue::valueWithBytes(const void* bytes, size_t size, const char* encoding) {
    if (!encoding || (!bytes && size))
        return nullptr;
    ZRef<ZValue> value(new ZValue);
    if (value->m_bytes.appendBytes(bytes, size).failed() ||
        value->m_encoding.appendBytes(encoding, std::strlen(encoding) + 1).failed())
        return nullptr;
    return value;
}

ZRef<ZValue> ZValue::valueWithBytesOfType(const void* bytes, const char* encoding) {
    int64_t size = sizeOfTypeEncoding(encoding);
    if (size < 0)
        return nullptr;
    return valueWithBytes(bytes, static_cast<size_t>(size), encoding);
}

ZRef<ZValue> ZValue::valueWithPointer(const void* pointer) {
    return valueWithBytes(&pointer, sizeof pointer, kPointerEncoding);
}
ZRef<ZValue> ZValue::valueWithRange(ZRange range) { return valueWithBytes(&range, sizeof range, ZRangeEncoding()); }
ZRef<ZValue> ZValue::valueWithPoint(ZPoint point) { return valueWithBytes(&point, sizeof point, ZPointEncoding()); }
ZRef<ZValue> ZValue::valueWithSize(ZSize size) { return valueWithBytes(&size, sizeof size, ZSizeEncoding()); }
ZRef<ZValue> ZValue::valueWithRect(ZRect rect) { return valueWithBytes(&rect, sizeof rect, ZRectEncoding()); }
ZRef<ZValue> ZValue::valueWithIntPoint(ZIntPoint point) {
    return valueWithBytes(&point, sizeof point, ZIntPointEncoding());
}
ZRef<ZValue> ZValue::valueWithIntSize(ZIntSize size) { return valueWithBytes(&size, sizeof size, ZIntSizeEncoding()); }
ZRef<ZValue> ZValue::valueWithIntRect(ZIntRect rect) { return valueWithBytes(&rect, sizeof rect, ZIntRectEncoding()); }

int64_t ZValue::sizeOfTypeEncoding(const char* encoding) {
    if (!encoding)
        return -1;
    const char* p = encoding;
    int64_t size = sizeOfTypeElement(&p);
    if (size < 0 || *p != '\0')
        return -1;
    return size;
}

int64_t ZValue::sizeOfTypeElement(const char** cursor) {
    if (!cursor || !*cursor)
        return -1;
    return sizeOfElement(cursor, 0);
}

bool ZValue::skipTypeIdentifier(const char** cursor) {
    const char* p = *cursor;
    if (!isIdentifierStart(*p))
        return false;
    while (isIdentifierChar(*p))
        ++p;
    *cursor = p;
    return true;
}

void ZValue::readRecord(void* out, size_t size) const {
    size_t stored = m_bytes.length() < size ? m_bytes.length() : size;
    if (stored)
        std::memcpy(out, m_bytes.bytes(), stored);
    if (stored < size)
        std::memset(static_cast<uint8_t*>(out) + stored, 0, size - stored);
}

template <typename T>
T ZValue::recordAs() const {
    T record;
    readRecord(&record, sizeof record);
    return record;
}

const void* ZValue::pointerValue() const { return recordAs<const void*>(); }

ZRange ZValue::rangeValue() const { return recordAs<ZRange>(); }

ZPoint ZValue::pointValue() const { return recordAs<ZPoint>(); }

ZSize ZValue::sizeValue() const { return recordAs<ZSize>(); }

ZRect ZValue::rectValue() const { return recordAs<ZRect>(); }

ZIntPoint ZValue::intPointValue() const { return recordAs<ZIntPoint>(); }

ZIntSize ZValue::intSizeValue() const { return recordAs<ZIntSize>(); }

ZIntRect ZValue::intRectValue() const { return recordAs<ZIntRect>(); }

void ZValue::getValue(void* buffer) const {
    if (buffer && m_bytes.length())
        std::memcpy(buffer, m_bytes.bytes(), m_bytes.length());
}

const char* ZValue::typeEncoding() const {
    return m_encoding.length() ? reinterpret_cast<const char*>(m_encoding.bytes()) : "";
}

bool ZValue::isEqual(const ZObject* other) const {
    ZRef<ZValue> value(ZConformsTo<ZValue>(const_cast<ZObject*>(other)));
    if (!value)
        return false;
    auto same = [](const ZByteVector& a, const ZByteVector& b) {
        return a.length() == b.length() && (a.length() == 0 || std::memcmp(a.bytes(), b.bytes(), a.length()) == 0);
    };
    return same(m_bytes, value->m_bytes) && same(m_encoding, value->m_encoding);
}

uint64_t ZValue::hash() const {
    size_t length = m_bytes.length();
    if (length == 0)
        return 0;
    if (length < 8)
        return loadLittleEndian(m_bytes.bytes(), length);
    uint64_t hash = length;
    size_t words = length / 8 < 16 ? length / 8 : 16;
    for (size_t i = 0; i < words; ++i)
        hash ^= loadLittleEndian(m_bytes.bytes() + 8 * i, 8);
    return hash;
}

ZRef<ZString> ZValue::description() const {
    // Integers print in full 64 bits (ranges unsigned, integer records signed).
    std::string text = "<ZValue: ";
    const char* encoding = typeEncoding();
    auto is = [encoding](const char* candidate) { return std::strcmp(encoding, candidate) == 0; };
    if (is(ZRangeEncoding())) {
        ZRange r = rangeValue();
        appendFormat(text, "ZRange %llu.%llu", static_cast<unsigned long long>(r.location),
                     static_cast<unsigned long long>(r.length));
    } else if (is(ZPointEncoding())) {
        ZPoint p = pointValue();
        appendFormat(text, "ZPoint %f.%f", p.x, p.y);
    } else if (is(ZSizeEncoding())) {
        ZSize s = sizeValue();
        appendFormat(text, "ZSize %f.%f", s.width, s.height);
    } else if (is(ZRectEncoding())) {
        ZRect r = rectValue();
        appendFormat(text, "ZRect %f.%f %f.%f", r.x, r.y, r.width, r.height);
    } else if (is(ZIntPointEncoding())) {
        ZIntPoint p = intPointValue();
        appendFormat(text, "ZIntPoint %lld.%lld", static_cast<long long>(p.x), static_cast<long long>(p.y));
    } else if (is(ZIntSizeEncoding())) {
        ZIntSize s = intSizeValue();
        appendFormat(text, "ZIntSize %lld.%lld", static_cast<long long>(s.width), static_cast<long long>(s.height));
    } else if (is(ZIntRectEncoding())) {
        ZIntRect r = intRectValue();
        appendFormat(text, "ZIntRect %lld.%lld %lld.%lld", static_cast<long long>(r.x), static_cast<long long>(r.y),
                     static_cast<long long>(r.width), static_cast<long long>(r.height));
    } else if (is(kPointerEncoding)) {
        appendFormat(text, "ptr 0x%08llx",
                     static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointerValue())));
    } else {
        appendFormat(text, "type %s size %zu", encoding, m_bytes.length());
    }
    text += '>';
    return ZString::stringWithUTF8String(text.c_str());
}

ZRef<ZObject> ZValue::copy() const {
    return valueWithBytes(m_bytes.bytes(), m_bytes.length(), typeEncoding());
}

void* ZValue::conformsTo(ZClassName name) { return ZConformsToChain<ZValue, ZObject>(this, name); }
