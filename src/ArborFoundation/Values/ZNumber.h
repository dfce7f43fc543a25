// ZNumber: an immutable boxed scalar (bool, 32- and 64-bit integers, float,
// double) with shared instances for false, true and 0 to 9.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZString;

// Type codes, shared with the property-list, INI, coder and registry formats.
using ZNumberType = int32_t;
inline constexpr ZNumberType ZNumberTypeBool = 0;
inline constexpr ZNumberType ZNumberTypeInt32 = 1;
inline constexpr ZNumberType ZNumberTypeInt64 = 2;
inline constexpr ZNumberType ZNumberTypeFloat = 3;
inline constexpr ZNumberType ZNumberTypeDouble = 4;
inline constexpr ZNumberType ZNumberTypeUInt32 = 5;
inline constexpr ZNumberType ZNumberTypeUInt64 = 6;

// Integer factories pick the narrowest code that holds the value: code 1 for
// anything within int32, code 5 only from 0x80000000 to 0xFFFFFFFE, code 2 only
// outside 32 bits, code 6 from 0xFFFFFFFF up. Immutable, so numbers may be
// shared between threads. Factories answer null when memory is short.
class ZNumber : public ZObject {
    Z_DECLARE_CLASS();

    // The shared true when the argument is true, else the shared false.
    static ZRef<ZNumber> numberWithBool(bool value);
    static ZRef<ZNumber> trueNumber();
    static ZRef<ZNumber> falseNumber();
    // Shared numbers for 0 to 9; negative values are never shared.
    static ZRef<ZNumber> numberWithInt(int32_t value);
    static ZRef<ZNumber> numberWithUnsignedInt(uint32_t value);
    static ZRef<ZNumber> numberWithUnsignedChar(uint8_t value);
    static ZRef<ZNumber> numberWithLongLong(int64_t value);
    static ZRef<ZNumber> numberWithInteger(int64_t value);
    static ZRef<ZNumber> numberWithUnsignedLongLong(uint64_t value);
    // Always a new number.
    static ZRef<ZNumber> numberWithFloat(float value);
    static ZRef<ZNumber> numberWithDouble(double value);
    // A new, unshared bool number holding the byte as given (so a byte of 2
    // stays 2, and still reads as true).
    static ZRef<ZNumber> numberWithBoolByte(uint8_t byte);

    // The shared table: made once on first request; released by the class
    // registry's shutdown (numbers already handed out stay valid), after which
    // a later request makes a fresh table. Any thread.
    static void createSharedNumbers();
    static void releaseSharedNumbers();

    static bool isIntegerType(ZNumberType type) {
        return type == ZNumberTypeInt32 || type == ZNumberTypeInt64 || type == ZNumberTypeUInt32 ||
               type == ZNumberTypeUInt64;
    }
    static bool isFloatType(ZNumberType type) { return type == ZNumberTypeFloat || type == ZNumberTypeDouble; }

    // Conversions between every code. Integers narrow by keeping their low
    // bits; floating values truncate toward zero, saturating at the limits of
    // the target (NaN gives 0).
    bool boolValue() const;
    int32_t intValue() const;
    uint32_t unsignedIntValue() const;
    int64_t longLongValue() const;
    int64_t integerValue() const { return longLongValue(); }
    uint64_t unsignedLongLongValue() const;
    float floatValue() const;
    double doubleValue() const;
    // "true"/"false", or the value as printf's %d, %lld, %f, %u or %llu.
    ZRef<ZString> stringValue() const;
    ZNumberType numberType() const { return m_type; }
    // -1, 0 or 1. Doubles when either side is floating (NaN orders as equal),
    // else signed 64-bit integers. A null other counts as equal.
    int compare(const ZNumber* other) const;

    bool isInteger() const { return isIntegerType(m_type); }
    bool isFloat() const { return isFloatType(m_type); }
    bool isInt32() const { return m_type == ZNumberTypeInt32; }
    // Code 1 above zero, or code 5.
    bool isPositiveInt32OrUInt32() const;

    // Bools equal bools, integers equal integers of the same 64-bit pattern,
    // floats equal floats of the same double value; nothing else is equal.
    bool isEqual(const ZObject* other) const override;
    // Consistent with isEqual: integers hash their 64-bit pattern, floating
    // values the pattern of their double value.
    uint64_t hash() const override;
    // The stringValue.
    ZRef<ZString> description() const override;
    // A new, unshared number with the same code and value.
    ZRef<ZObject> copy() const override;
    ZRef<ZObject> mutableCopy() const override;
    void* conformsTo(ZClassName name) override;

protected:
    ~ZNumber() override = default;

private:
    union Storage {
        uint8_t boolByte;
        int32_t int32;
        uint32_t uint32;
        int64_t int64;
        uint64_t uint64;
        float float32;
        double float64;
    };
    ZNumber(ZNumberType type, Storage value) : m_value(value), m_type(type) {}
    static ZRef<ZNumber> make(ZNumberType type, Storage value);
    static ZRef<ZNumber> sharedSmall(uint32_t value);

    Storage m_value;  // the member named by m_type
    ZNumberType m_type;
};
