#include "ArborFoundation/Values/ZNumber.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZTruncation.h"

Z_DEFINE_CLASS_NAME(ZNumber);

namespace {

// The twelve shared numbers: false, true, then the int32 numbers 0 to 9.
struct SharedNumbers {
    ZRef<ZNumber> falseNumber;
    ZRef<ZNumber> trueNumber;
    ZRef<ZNumber> small[10];
};

// Written only under s_sharedLock; read without it once set.
std::atomic<SharedNumbers*> s_shared{nullptr};
std::mutex s_sharedLock;

constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

// Values at or above 2^63 lose 2^63, truncate, and get the top bit back; below
// that the signed truncation's pattern is kept (so -1.0 reads as all ones).
uint64_t truncateToUInt64(double v) {
    if (std::isnan(v))
        return 0;
    if (v >= kTwo64)
        return std::numeric_limits<uint64_t>::max();
    if (v >= kTwo63)
        return static_cast<uint64_t>(static_cast<int64_t>(v - kTwo63)) | (1ull << 63);
    return static_cast<uint64_t>(ZTruncateToInt64(v));
}

ZRef<ZString> stringFromFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
ZRef<ZString> stringFromFormat(const char* format, ...) {
    // Large enough for "%f" of the largest double (309 digits and the fraction).
    char text[400];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return ZString::stringWithUTF8String(text);
}

}  // namespace

ZRef<ZNumber> ZNumber::make(ZNumberType type, Storage value) {
    return ZRef<ZNumber>(new ZNumber(type, value));
}

void ZNumber::createSharedNumbers() {
    if (s_shared.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(s_sharedLock);
    if (s_shared.load(std::memory_order_relaxed))
        return;
    auto* shared = new SharedNumbers;
    Storage value{};
    value.boolByte = 0;
    shared->falseNumber = make(ZNumberTypeBool, value);
    value.boolByte = 1;
    shared->trueNumber = make(ZNumberTypeBool, value);
    bool complete = shared->falseNumber && shared->trueNumber;
    for (int32_t i = 0; i < 10; ++i) {
        Storage small{};
        small.int32 = i;
        shared->small[i] = make(ZNumberTypeInt32, small);
        complete = complete && shared->small[i];
    }
    if (!complete) {
        delete shared;
        return;
    }
    s_shared.store(shared, std::memory_order_release);
}

void ZNumber::releaseSharedNumbers() {
    std::lock_guard<std::mutex> lock(s_sharedLock);
    // Drops only the table's own references.
    delete s_shared.exchange(nullptr, std::memory_order_acq_rel);
}

ZRef<ZNumber> ZNumber::sharedSmall(uint32_t value) {
    createSharedNumbers();
    SharedNumbers* shared = s_shared.load(std::memory_order_acquire);
    if (shared)
        return shared->small[value];
    Storage storage{};
    storage.int32 = static_cast<int32_t>(value);
    return make(ZNumberTypeInt32, storage);
}

ZRef<ZNumber> ZNumber::numberWithBool(bool value) { return value ? trueNumber() : falseNumber(); }

ZRef<ZNumber> ZNumber::trueNumber() {
    createSharedNumbers();
    if (SharedNumbers* shared = s_shared.load(std::memory_order_acquire))
        return shared->trueNumber;
    return numberWithBoolByte(1);
}

ZRef<ZNumber> ZNumber::falseNumber() {
    createSharedNumbers();
    if (SharedNumbers* shared = s_shared.load(std::memory_order_acquire))
        return shared->falseNumber;
    return numberWithBoolByte(0);
}

ZRef<ZNumber> ZNumber::numberWithBoolByte(uint8_t byte) {
    Storage value{};
    value.boolByte = byte;
    return make(ZNumberTypeBool, value);
}

ZRef<ZNumber> ZNumber::numberWithInt(int32_t value) {
    if (static_cast<uint32_t>(value) <= 9)
        return sharedSmall(static_cast<uint32_t>(value));
    Storage storage{};
    storage.int32 = value;
    return make(ZNumberTypeInt32, storage);
}

ZRef<ZNumber> ZNumber::numberWithUnsignedInt(uint32_t value) {
    if (value <= 9)
        return sharedSmall(value);
    Storage storage{};
    if (value < 0x80000000u) {
        storage.int32 = static_cast<int32_t>(value);
        return make(ZNumberTypeInt32, storage);
    }
    storage.uint32 = value;
    return make(ZNumberTypeUInt32, storage);
}

ZRef<ZNumber> ZNumber::numberWithUnsignedChar(uint8_t value) { return numberWithInt(value); }

ZRef<ZNumber> ZNumber::numberWithLongLong(int64_t value) {
    if (static_cast<uint64_t>(value) <= 9)
        return sharedSmall(static_cast<uint32_t>(value));
    Storage storage{};
    if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()) {
        storage.int32 = static_cast<int32_t>(value);
        return make(ZNumberTypeInt32, storage);
    }
    storage.int64 = value;
    return make(ZNumberTypeInt64, storage);
}

ZRef<ZNumber> ZNumber::numberWithInteger(int64_t value) { return numberWithLongLong(value); }

ZRef<ZNumber> ZNumber::numberWithUnsignedLongLong(uint64_t value) {
    if (value <= 9)
        return sharedSmall(static_cast<uint32_t>(value));
    Storage storage{};
    if (value <= 0x7FFFFFFFu) {
        storage.int32 = static_cast<int32_t>(value);
        return make(ZNumberTypeInt32, storage);
    }
    // 0xFFFFFFFF itself goes to code 6.
    if (value < 0xFFFFFFFFu) {
        storage.uint32 = static_cast<uint32_t>(value);
        return make(ZNumberTypeUInt32, storage);
    }
    storage.uint64 = value;
    return make(ZNumberTypeUInt64, storage);
}

ZRef<ZNumber> ZNumber::numberWithFloat(float value) {
    Storage storage{};
    storage.float32 = value;
    return make(ZNumberTypeFloat, storage);
}

ZRef<ZNumber> ZNumber::numberWithDouble(double value) {
    Storage storage{};
    storage.float64 = value;
    return make(ZNumberTypeDouble, storage);
}

bool ZNumber::boolValue() const {
    switch (m_type) {
    case ZNumberTypeBool: return m_value.boolByte != 0;
    case ZNumberTypeInt32: return m_value.int32 != 0;
    case ZNumberTypeUInt32: return m_value.uint32 != 0;
    case ZNumberTypeInt64: return m_value.int64 != 0;
    case ZNumberTypeUInt64: return m_value.uint64 != 0;
    case ZNumberTypeFloat: return m_value.float32 != 0.0f;
    case ZNumberTypeDouble: return m_value.float64 != 0.0;
    }
    return false;
}

int32_t ZNumber::intValue() const {
    switch (m_type) {
    case ZNumberTypeFloat: return ZTruncateToInt32(m_value.float32);
    case ZNumberTypeDouble: return ZTruncateToInt32(m_value.float64);
    default: return static_cast<int32_t>(longLongValue());
    }
}

uint32_t ZNumber::unsignedIntValue() const {
    // Every code, floating ones included, keeps the low 32 bits of the 64-bit
    // signed form.
    return static_cast<uint32_t>(longLongValue());
}

int64_t ZNumber::longLongValue() const {
    switch (m_type) {
    case ZNumberTypeBool: return m_value.boolByte != 0 ? 1 : 0;
    case ZNumberTypeInt32: return m_value.int32;
    case ZNumberTypeUInt32: return m_value.uint32;
    case ZNumberTypeInt64: return m_value.int64;
    case ZNumberTypeUInt64: return static_cast<int64_t>(m_value.uint64);
    case ZNumberTypeFloat: return ZTruncateToInt64(m_value.float32);
    case ZNumberTypeDouble: return ZTruncateToInt64(m_value.float64);
    }
    return 0;
}

uint64_t ZNumber::unsignedLongLongValue() const {
    switch (m_type) {
    case ZNumberTypeUInt64: return m_value.uint64;
    case ZNumberTypeFloat: return truncateToUInt64(m_value.float32);
    case ZNumberTypeDouble: return truncateToUInt64(m_value.float64);
    default: return static_cast<uint64_t>(longLongValue());
    }
}

float ZNumber::floatValue() const {
    switch (m_type) {
    case ZNumberTypeBool: return m_value.boolByte != 0 ? 1.0f : 0.0f;
    case ZNumberTypeInt32: return static_cast<float>(m_value.int32);
    case ZNumberTypeUInt32: return static_cast<float>(m_value.uint32);
    case ZNumberTypeInt64: return static_cast<float>(m_value.int64);
    // The compiler's unsigned conversion rounds correctly across all 64 bits.
    case ZNumberTypeUInt64: return static_cast<float>(m_value.uint64);
    case ZNumberTypeFloat: return m_value.float32;
    case ZNumberTypeDouble: return static_cast<float>(m_value.float64);
    }
    return 0.0f;
}

double ZNumber::doubleValue() const {
    switch (m_type) {
    case ZNumberTypeBool: return m_value.boolByte != 0 ? 1.0 : 0.0;
    case ZNumberTypeInt32: return m_value.int32;
    case ZNumberTypeUInt32: return m_value.uint32;
    case ZNumberTypeInt64: return static_cast<double>(m_value.int64);
    case ZNumberTypeUInt64: return static_cast<double>(m_value.uint64);
    case ZNumberTypeFloat: return m_value.float32;
    case ZNumberTypeDouble: return m_value.float64;
    }
    return 0.0;
}

ZRef<ZString> ZNumber::stringValue() const {
    switch (m_type) {
    case ZNumberTypeBool: return ZString::stringWithUTF8String(m_value.boolByte != 0 ? "true" : "false");
    case ZNumberTypeInt32: return stringFromFormat("%d", m_value.int32);
    case ZNumberTypeInt64: return stringFromFormat("%lld", static_cast<long long>(m_value.int64));
    case ZNumberTypeFloat: return stringFromFormat("%f", static_cast<double>(m_value.float32));
    case ZNumberTypeDouble: return stringFromFormat("%f", m_value.float64);
    case ZNumberTypeUInt32: return stringFromFormat("%u", m_value.uint32);
    case ZNumberTypeUInt64: return stringFromFormat("%llu", static_cast<unsigned long long>(m_value.uint64));
    }
    return ZString::stringWithUTF8String("");
}

int ZNumber::compare(const ZNumber* other) const {
    if (!other)
        return 0;
    if (isFloat() || other->isFloat()) {
        double a = doubleValue();
        double b = other->doubleValue();
        if (a < b)
            return -1;
        if (a > b)
            return 1;
        return 0;  // equal, or a NaN on either side
    }
    int64_t a = longLongValue();
    int64_t b = other->longLongValue();
    return a < b ? -1 : (a > b ? 1 : 0);
}

bool ZNumber::isPositiveInt32OrUInt32() const {
    return (m_type == ZNumberTypeInt32 && m_value.int32 > 0) || m_type == ZNumberTypeUInt32;
}

bool ZNumber::isEqual(const ZObject* other) const {
    if (!other)
        return false;
    if (other == this)
        return true;
    const ZNumber* number = ZConformsTo<ZNumber>(const_cast<ZObject*>(other));
    if (!number)
        return false;
    if (m_type == ZNumberTypeBool && number->m_type == ZNumberTypeBool)
        return boolValue() == number->boolValue();
    if (isInteger() && number->isInteger())
        return longLongValue() == number->longLongValue();
    if (isFloat() && number->isFloat())
        return doubleValue() == number->doubleValue();
    return false;
}

uint64_t ZNumber::hash() const {
    if (m_type == ZNumberTypeBool)
        return m_value.boolByte != 0 ? 1 : 0;
    if (isInteger())
        return static_cast<uint64_t>(longLongValue());
    // Floats hash as their double value, so a float and a double that compare
    // equal hash alike; -0.0 equals 0.0 and hashes like it.
    double value = doubleValue();
    if (value == 0.0)
        value = 0.0;
    uint64_t pattern;
    std::memcpy(&pattern, &value, sizeof pattern);
    return pattern;
}

ZRef<ZString> ZNumber::description() const { return stringValue(); }

ZRef<ZObject> ZNumber::copy() const { return make(m_type, m_value); }

ZRef<ZObject> ZNumber::mutableCopy() const { return copy(); }

void* ZNumber::conformsTo(ZClassName name) { return ZConformsToChain<ZNumber, ZObject>(this, name); }
