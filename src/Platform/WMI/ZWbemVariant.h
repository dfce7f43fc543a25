// ZWbemVariant: one property value as the management instrumentation hands
// it over, before it becomes an object: a variant type code and its payload.
// The inventory answerer builds its records from these, so that every value
// passes through the same conversion (ZWbemAccessor::valueOfVariant) a
// Windows client applies to what it receives.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Variant type codes and flag bits as the instrumentation numbers them.
inline constexpr uint16_t kZVariantEmpty = 0;
inline constexpr uint16_t kZVariantNull = 1;
inline constexpr uint16_t kZVariantInt16 = 2;
inline constexpr uint16_t kZVariantInt32 = 3;
inline constexpr uint16_t kZVariantReal64 = 5;
inline constexpr uint16_t kZVariantText = 8;
inline constexpr uint16_t kZVariantBool = 11;
inline constexpr uint16_t kZVariantUInt8 = 17;
inline constexpr uint16_t kZVariantArray = 0x2000;
inline constexpr uint16_t kZVariantByReference = 0x4000;

struct ZWbemVariant {
    uint16_t type = kZVariantEmpty;
    int64_t integer = 0;                 // Int16, Int32, Bool, UInt8
    double real = 0;                     // Real64
    std::string text;                    // Text, UTF-8
    std::vector<ZWbemVariant> elements;  // an array's elements, in index order
    uint32_t dimensions = 1;             // an array's dimension count
    bool hasBounds = true;               // false: an array whose bounds cannot be read

    static ZWbemVariant null() { return withType(kZVariantNull); }
    static ZWbemVariant int32(int64_t value) {
        ZWbemVariant v = withType(kZVariantInt32);
        v.integer = value;
        return v;
    }
    static ZWbemVariant int16(int64_t value) {
        ZWbemVariant v = withType(kZVariantInt16);
        v.integer = value;
        return v;
    }
    static ZWbemVariant boolean(bool value) {
        ZWbemVariant v = withType(kZVariantBool);
        v.integer = value ? -1 : 0;
        return v;
    }
    static ZWbemVariant string(std::string value) {
        ZWbemVariant v = withType(kZVariantText);
        v.text = std::move(value);
        return v;
    }
    // 64-bit numbers travel as decimal text.
    static ZWbemVariant uint64(uint64_t value) { return string(std::to_string(value)); }
    static ZWbemVariant real64(double value) {
        ZWbemVariant v = withType(kZVariantReal64);
        v.real = value;
        return v;
    }
    // An array of elements of one type.
    static ZWbemVariant array(uint16_t elementType, std::vector<ZWbemVariant> elements) {
        ZWbemVariant v = withType(static_cast<uint16_t>(kZVariantArray | elementType));
        v.elements = std::move(elements);
        return v;
    }

private:
    static ZWbemVariant withType(uint16_t type) {
        ZWbemVariant v;
        v.type = type;
        return v;
    }
};

// One property of a result object. A property that cannot be read ends the
// reading of its object there.
struct ZWbemProperty {
    std::string name;
    ZWbemVariant value;
    bool isReadable = true;
};

// One result object: its properties in enumeration order.
using ZWbemRecord = std::vector<ZWbemProperty>;
