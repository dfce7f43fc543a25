// ZString, the one text type: UTF-16 code units, immutable through ZString,
// changeable through ZMutableString. Both are served by the one concrete class
// ZMutableStringPosix (see ZMutableStringPosix.h), which carries a flag telling
// whether the instance may grow.
//
// Positions, lengths and ranges count UTF-16 units. Ranges and indexes given
// to substringWithRange, characterAtIndex and the mutating operations must lie
// within the string; a wrong one is clipped to the string (an index outside it
// reads 0) rather than reaching outside the buffer.
//
// Threads: immutable strings may be shared freely, and their 8-bit form may be
// asked for from several threads at once. A mutable string is changed by one
// thread at a time and not read while it changes.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "ArborFoundation/Core/ZChar.h"
#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZRange.h"
#include "ArborFoundation/Core/ZResult.h"

class ZArray;
class ZData;
class ZMutableString;

// Text encodings of bytes read into and written from strings.
using ZStringEncoding = uint32_t;
inline constexpr ZStringEncoding kZStringEncodingASCII = 1;
inline constexpr ZStringEncoding kZStringEncodingUTF8 = 4;
// Reading: units as they lie in memory. Writing: 7-bit only as an 8-bit
// string; not supported as data.
inline constexpr ZStringEncoding kZStringEncodingUTF16 = 10;
inline constexpr ZStringEncoding kZStringEncodingUTF16LE = 0x94000100;
inline constexpr ZStringEncoding kZStringEncodingUTF16BE = 0x90000100;
// Reading keeps the low 16 bits of each 32-bit unit; no surrogate pairs.
inline constexpr ZStringEncoding kZStringEncodingUTF32LE = 0x9C000100;

// Search and compare options (bit flags; other bits are ignored).
using ZStringCompareOptions = uint32_t;
inline constexpr ZStringCompareOptions kZCaseInsensitiveSearch = 1;
inline constexpr ZStringCompareOptions kZBackwardsSearch = 4;

class ZString : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Factories: a new string, or null when the bytes cannot be decoded in the
    // given encoding (or memory is short).

    // The empty immutable string.
    static ZRef<ZString> string();
    // A NUL-terminated 8-bit string in the encoding.
    static ZRef<ZString> stringWithUTF8(const char* bytes, ZStringEncoding encoding);
    // A NUL-terminated UTF-8 string.
    static ZRef<ZString> stringWithUTF8String(const char* utf8);
    static ZRef<ZString> stringWithBytes(const void* bytes, uint64_t byteCount, ZStringEncoding encoding);
    // The bytes of the data; a null data gives the empty string.
    static ZRef<ZString> stringWithData(const ZData* data, ZStringEncoding encoding);
    // A NUL-terminated UTF-16 string.
    static ZRef<ZString> stringWithWideChars(const ZChar* units);
    // Exactly count units (which may include zero units).
    static ZRef<ZString> stringWithCharacters(const ZChar* units, uint64_t count);
    // Formatting: a const char* format is a UTF-8 literal, turned into a
    // string once through constant().
    static ZRef<ZString> stringWithFormat(const char* format, ...);
    static ZRef<ZString> stringWithFormatV(const ZString* format, va_list args);
    // The shared string of a NUL-terminated UTF-8 literal, one object per
    // literal address for the life of the process. Any thread.
    static ZRef<ZString> constant(const char* literal);

    // Object operations. Equal: the other is a string with the same units.
    bool isEqual(const ZObject* other) const override;
    // djb2 over the units in 64-bit arithmetic.
    uint64_t hash() const override;
    // The string itself.
    ZRef<ZString> description() const override;
    // A new immutable string with the same units.
    ZRef<ZObject> copy() const override;
    // A new mutable string with the same units.
    ZRef<ZObject> mutableCopy() const override;
    void* conformsTo(ZClassName name) override;

    // A null other appends nothing.
    virtual ZRef<ZString> stringByAppendingString(const ZString* other) const;
    virtual ZRef<ZString> stringByAppendingFormat(const char* format, ...) const;
    virtual ZRef<ZString> stringByAppendingFormatV(const ZString* format, va_list args) const;
    // A new immutable string.
    virtual ZRef<ZString> substringWithRange(ZRange range) const;
    virtual uint64_t length() const = 0;

    // Number parsing: kZOK, -1 (kZErrFail) for bad syntax, and for parseInt
    // -4 (kZErrOverflow) outside the signed 32-bit range. The value forms use
    // base 10 and answer 0 on any failure.
    virtual ZResult parseInt(int32_t* out, int base) const;
    virtual int32_t intValue() const;
    virtual ZResult parseInteger(int64_t* out, int base) const;
    virtual int64_t integerValue() const;
    virtual ZResult parseLongLong(int64_t* out, int base) const;
    virtual int64_t longLongValue() const;
    virtual ZResult parseDouble(double* out) const;
    virtual double doubleValue() const;

    virtual ZChar characterAtIndex(uint64_t index) const;
    // The NUL-terminated 8-bit form, owned by the string and valid until the
    // string changes or is destroyed; null when the text cannot be encoded.
    // UTF-16LE answers the unit buffer itself (cast). Once made, the cached
    // block is answered for any encoding until the string changes.
    virtual const char* cStringUsingEncoding(ZStringEncoding encoding) const = 0;
    // The NUL-terminated units, owned by the string.
    virtual const ZChar* characters() const = 0;
    virtual const char* UTF8String() const;

    // Searching: {ZNotFound, 0} when nothing matches; an empty target is found
    // at the start of the range.
    virtual ZRange rangeOfStringInRange(const ZString* target, ZStringCompareOptions options, ZRange range) const;
    virtual ZRange rangeOfStringWithOptions(const ZString* target, ZStringCompareOptions options) const;
    // A null, empty or longer other is never a prefix or suffix.
    virtual bool hasPrefix(const ZString* other) const;
    virtual bool hasSuffix(const ZString* other) const;
    virtual ZRef<ZString> lowercaseString() const;
    virtual ZRef<ZString> uppercaseString() const;
    // New data with the text in the encoding, or null when it cannot be
    // encoded or the encoding has no data form.
    virtual ZRef<ZData> dataUsingEncoding(ZStringEncoding encoding) const;
    virtual ZRef<ZString> stringByTrimmingWhitespace() const;
    // A new array of the pieces between separators. An empty string gives no
    // piece; an empty or null separator gives the whole string as one piece.
    virtual ZRef<ZArray> componentsSeparatedByString(const ZString* separator) const;

    // Percent escapes. The encoding argument is not used: escapes always
    // stand for UTF-8 bytes. Adding leaves the unreserved characters (letters,
    // digits and ! ' ( ) * , - . _ | ~) as they are, writes a space as "+" and
    // every other character as "%XX" per UTF-8 byte (upper-case hex); an
    // unpaired surrogate is dropped.
    virtual ZRef<ZString> stringByAddingPercentEscapes(ZStringEncoding encoding) const;
    // "+" becomes a space and each run of "%XX" escapes is decoded as UTF-8;
    // a byte that starts no valid UTF-8 sequence stands for itself (Latin-1).
    // A "%" without two units after it ends the decoding and the rest stays
    // as it was; a "%" followed by non-hex units is kept as text.
    virtual ZRef<ZString> stringByReplacingPercentEscapes(ZStringEncoding encoding) const;

    virtual ZRef<ZString> stringByReplacingOccurrencesInRange(const ZString* target, const ZString* replacement,
                                                              ZStringCompareOptions options, ZRange range) const;
    virtual ZRef<ZString> stringByReplacingOccurrences(const ZString* target, const ZString* replacement) const;
    virtual ZRef<ZString> stringByReplacingCharactersInRange(ZRange range, const ZString* replacement) const;

    // Comparing with the locale's collation: -1, 0 or 1.
    virtual int compareInRange(const ZString* other, ZStringCompareOptions options, ZRange range) const;
    virtual int compareWithOptions(const ZString* other, ZStringCompareOptions options) const;
    virtual int compare(const ZString* other) const;
    // The 8-bit form in the encoding against a NUL-terminated 8-bit string,
    // byte by byte as unsigned values.
    virtual int compareCString(const char* cString, ZStringEncoding encoding) const;

    // Path operations. The slash and the backslash both separate components;
    // a leading pair of backslashes and the server name after it form a
    // network root. Each returns a new string (or array) for the caller.

    // The receiver with a separator (when needed, see appendPathComponent)
    // and the component appended; for an empty receiver, the component.
    virtual ZRef<ZString> stringByAppendingPathComponent(const ZString* component) const;
    // The components of the normalized path: the root first ("/", "\" or a
    // network root), then the names between separators. Empty for "".
    virtual ZRef<ZArray> pathComponents() const;
    // The normalized path without its last component: "/" for "/file" and
    // for "/", "" for a bare name.
    virtual ZRef<ZString> stringByDeletingLastPathComponent() const;
    // The normalized path without the last "." of its last component and
    // what follows it.
    virtual ZRef<ZString> stringByDeletingPathExtension() const;
    // The last of pathComponents, or "".
    virtual ZRef<ZString> lastPathComponent() const;
    // The text after the last "." of the last component, or "".
    virtual ZRef<ZString> pathExtension() const;
    // pathWithSeparator with "/".
    virtual ZRef<ZString> pathWithSlashes() const;
    // The components joined by the separator (null counts as empty); a root
    // of one separator becomes the separator, a network root stays as it is.
    virtual ZRef<ZString> pathWithSeparator(const ZString* separator) const;
    // Four operations that answer the string itself, retained; they keep
    // their places for platforms that need a path in another form.
    virtual ZRef<ZString> reservedPathOperation1() const;
    virtual ZRef<ZString> reservedPathOperation2() const;
    virtual ZRef<ZString> reservedPathOperation3() const;
    virtual ZRef<ZString> reservedPathOperation4() const;

    // Non-virtual helpers.
    // A mutable copy with every run of slashes made one slash, every run of
    // backslashes after the first unit made one backslash (so a leading pair
    // stays), and then one trailing separator removed when the path is
    // longer than one unit.
    ZRef<ZMutableString> normalizedPath() const;
    ZRef<ZString> substringFromIndex(uint64_t index) const;
    ZRef<ZString> substringToIndex(uint64_t index) const;
    ZRange rangeOfString(const ZString* target) const;

protected:
    ZString() = default;
    ~ZString() override = default;
};

// The mutating operations. Every instance of the concrete class answers this
// interface; only mutable ones (made by ZMutableString's factories or
// mutableCopy) may be changed.
class ZMutableString : public ZString {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZMutableString> string();
    static ZRef<ZMutableString> stringWithUTF8(const char* bytes, ZStringEncoding encoding);
    static ZRef<ZMutableString> stringWithUTF8String(const char* utf8);
    static ZRef<ZMutableString> stringWithBytes(const void* bytes, uint64_t byteCount, ZStringEncoding encoding);
    static ZRef<ZMutableString> stringWithData(const ZData* data, ZStringEncoding encoding);
    static ZRef<ZMutableString> stringWithCharacters(const ZChar* units, uint64_t count);
    static ZRef<ZMutableString> stringWithFormat(const char* format, ...);
    static ZRef<ZMutableString> stringWithFormatV(const ZString* format, va_list args);
    // A mutable copy of any string; null gives an empty one.
    static ZRef<ZMutableString> stringWithString(const ZString* other);

    void* conformsTo(ZClassName name) override;

    // Encoding kZStringEncodingUTF16: the pointer is a NUL-terminated UTF-16
    // string. Any other value: UTF-8; malformed UTF-8 appends nothing.
    virtual void appendCString(const char* cString, ZStringEncoding encoding) = 0;
    virtual void appendFormat(const char* format, ...);
    virtual void appendFormatV(const ZString* format, va_list args);
    // A null string appends nothing.
    virtual void appendString(const ZString* other);
    virtual void appendCharacters(const ZChar* units, uint64_t count);
    virtual void appendCharacter(ZChar unit);
    virtual void appendStringRange(const ZString* other, ZRange range);
    // In place; kZOK, or -1 when a unit could not be converted.
    virtual ZResult uppercase() = 0;
    virtual ZResult lowercase() = 0;
    virtual void trimWhitespace();
    // A null replacement deletes the range.
    virtual void replaceCharactersInRange(ZRange range, const ZString* replacement);
    // The core of every edit: replaces the range by count units.
    virtual void replaceCharactersInRange(ZRange range, const ZChar* units, uint64_t count) = 0;
    // The number of replacements. An empty or null target replaces nothing.
    virtual uint64_t replaceOccurrences(const ZString* target, const ZString* replacement,
                                        ZStringCompareOptions options);
    virtual uint64_t replaceOccurrencesInRange(const ZString* target, const ZString* replacement,
                                               ZStringCompareOptions options, ZRange range);
    virtual void setString(const ZString* other);
    virtual void deleteCharactersInRange(ZRange range);
    virtual void deleteAllCharacters();
    virtual void insertString(const ZString* other, uint64_t index);

    // Path operations in place. appendPathComponent appends a separator
    // unless the string is empty or already ends with one: a slash when the
    // string holds a slash, else a backslash when it holds a backslash, else
    // a slash; then the component as it is (null appends nothing).
    virtual void appendPathComponent(const ZString* component);
    // Removes the last separator and everything after it (a slash is looked
    // for first, then a backslash); a string that is one separator, or has
    // none, stays as it is. Nothing is normalized.
    virtual void deleteLastPathComponent();

    // The work of stringByAddingPercentEscapes in place; always kZOK.
    ZResult addPercentEscapes();
    // The work of stringByReplacingPercentEscapes in place: kZOK, or kZErrFail
    // for a "%" without two units after it (the text from there on stays).
    ZResult replacePercentEscapes();

protected:
    ZMutableString() = default;
    ~ZMutableString() override = default;
};

// True when both are null, false when one is, else string equality.
bool ZStringsEqual(const ZString* a, const ZString* b);
