// The JSON reader: one pass over the text's UTF-16 units, recursing into
// arrays and dictionaries up to a fixed depth. The first refusal ends the
// parse; no partial value reaches the caller.
#include "ArborModules/JSON/ZJSON.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZChar.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNull.h"
#include "ArborFoundation/Values/ZNumber.h"

Z_DEFINE_CLASS_NAME(ZJSON);

void* ZJSON::conformsTo(ZClassName name) { return ZConformsToChain<ZJSON, ZObject>(this, name); }

namespace {

// The units a literal or number is made of.
bool isLiteralUnit(char16_t c) { return ZCharIsAlphanumeric(c) || c == u'+' || c == u'-' || c == u'.'; }

// True when the run spells the word (lower case) in any case.
bool equalsIgnoringCase(const char16_t* run, uint64_t length, const char* word) {
    uint64_t i = 0;
    for (; i < length && word[i]; ++i) {
        if (ZCharToLower(run[i]) != static_cast<char16_t>(word[i]))
            return false;
    }
    return i == length && word[i] == 0;
}

// A locale-independent "C" locale for strtod_l: the decimal point of the
// process's locale must not change how a number reads.
locale_t cLocale() {
    static locale_t s_cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return s_cLocale;
}

// Reads a whole run as a number: an optional sign, digits with at most one
// ".", at least one digit, then an optional exponent ("e", an optional
// sign, digits). Anything else in the run (letters, a second sign, "nan",
// "inf", "0x") refuses it.
ZResult numberFromRun(const char16_t* run, uint64_t length, ZRef<ZObject>& out) {
    uint64_t i = 0;
    const bool isNegative = run[0] == u'-';
    if (run[0] == u'+' || run[0] == u'-')
        ++i;
    uint64_t mantissaDigits = 0;
    bool isInteger = true;
    // The magnitude of an integer, while it stays within 64 bits unsigned.
    uint64_t magnitude = 0;
    bool isWithin64Bits = true;
    for (; i < length && ZCharIsDigit(run[i]); ++i, ++mantissaDigits) {
        const uint64_t digit = static_cast<uint64_t>(run[i] - u'0');
        if (magnitude > (UINT64_MAX - digit) / 10)
            isWithin64Bits = false;
        else
            magnitude = magnitude * 10 + digit;
    }
    if (i < length && run[i] == u'.') {
        isInteger = false;
        for (++i; i < length && ZCharIsDigit(run[i]); ++i)
            ++mantissaDigits;
    }
    // A sign or a dot alone is no number.
    if (mantissaDigits == 0)
        return kZErrFail;
    if (i < length && (run[i] == u'e' || run[i] == u'E')) {
        isInteger = false;
        ++i;
        if (i < length && (run[i] == u'+' || run[i] == u'-'))
            ++i;
        uint64_t exponentDigits = 0;
        for (; i < length && ZCharIsDigit(run[i]); ++i)
            ++exponentDigits;
        // "1e" and "1e+" have no exponent.
        if (exponentDigits == 0)
            return kZErrFail;
    }
    // The number must be the whole run: "12abc" and "1.2.3" are refused.
    if (i != length)
        return kZErrFail;

    if (isInteger && isWithin64Bits) {
        if (!isNegative && magnitude <= static_cast<uint64_t>(INT32_MAX)) {
            out = ZNumber::numberWithInt(static_cast<int32_t>(magnitude));
            return out ? kZOK : kZErrFail;
        }
        if (isNegative && magnitude <= static_cast<uint64_t>(INT32_MAX) + 1) {
            out = ZNumber::numberWithInt(static_cast<int32_t>(-static_cast<int64_t>(magnitude)));
            return out ? kZOK : kZErrFail;
        }
        if (!isNegative && magnitude <= static_cast<uint64_t>(INT64_MAX)) {
            out = ZNumber::numberWithLongLong(static_cast<int64_t>(magnitude));
            return out ? kZOK : kZErrFail;
        }
        if (isNegative && magnitude <= static_cast<uint64_t>(INT64_MAX) + 1) {
            // -2^63 is representable; negate in unsigned arithmetic.
            out = ZNumber::numberWithLongLong(static_cast<int64_t>(0 - magnitude));
            return out ? kZOK : kZErrFail;
        }
    }
    // Everything else is a double. The run is plain ASCII by now.
    std::string ascii(static_cast<size_t>(length), '\0');
    for (uint64_t k = 0; k < length; ++k)
        ascii[static_cast<size_t>(k)] = static_cast<char>(run[k]);
    const locale_t locale = cLocale();
    if (locale == static_cast<locale_t>(0))
        return kZErrFail;
    char* end = nullptr;
    const double value = strtod_l(ascii.c_str(), &end, locale);
    if (end != ascii.c_str() + ascii.size())
        return kZErrFail;
    out = ZNumber::numberWithDouble(value);
    return out ? kZOK : kZErrFail;
}

}  // namespace

ZResult ZJSON::objectFromString(const ZString* text, ZRef<ZObject>& out) {
    if (!text)
        return kZErrFail;
    ZRef<ZJSON> reader(new ZJSON(text->characters(), text->length()));
    ZRef<ZObject> value;
    const ZResult result = reader->parseValue(0, value);
    if (result.failed())
        return result;
    out = std::move(value);
    return kZOK;
}

void ZJSON::skipWhitespace() {
    while (!atEnd() && ZCharIsWhitespace(m_units[m_position]))
        ++m_position;
}

ZResult ZJSON::parseValue(uint32_t depth, ZRef<ZObject>& out) {
    skipWhitespace();
    if (atEnd())
        return kZErrFail;
    switch (m_units[m_position]) {
        case u'[':
            return parseArray(depth, out);
        case u'{':
            return parseDictionary(depth, out);
        case u'"':
            return parseString(out);
        default:
            return parseLiteral(out);
    }
}

ZResult ZJSON::parseArray(uint32_t depth, ZRef<ZObject>& out) {
    // Each container is one level; the top value is at depth 0.
    if (depth >= kMaximumDepth)
        return kZErrFail;
    ++m_position;  // "["
    ZRef<ZMutableArray> array = ZMutableArray::array();
    if (!array)
        return kZErrFail;
    skipWhitespace();
    if (atEnd())
        return kZErrFail;
    if (m_units[m_position] == u']') {
        ++m_position;
        out = std::move(array);
        return kZOK;
    }
    for (;;) {
        ZRef<ZObject> element;
        // A failure deep inside passes up unchanged, without a note per level.
        if (const ZResult r = parseValue(depth + 1, element); r.failed())
            return r;
        Z_RETURN_IF_FAILED(array->addObject(element.get()));
        skipWhitespace();
        if (atEnd())
            return kZErrFail;
        const char16_t c = m_units[m_position++];
        if (c == u']')
            break;
        // A "," right before "]" fails in parseValue: "]" starts no value.
        if (c != u',')
            return kZErrFail;
    }
    out = std::move(array);
    return kZOK;
}

ZResult ZJSON::parseDictionary(uint32_t depth, ZRef<ZObject>& out) {
    if (depth >= kMaximumDepth)
        return kZErrFail;
    ++m_position;  // "{"
    ZRef<ZMutableDictionary> dictionary = ZMutableDictionary::dictionary();
    if (!dictionary)
        return kZErrFail;
    skipWhitespace();
    if (atEnd())
        return kZErrFail;
    if (m_units[m_position] == u'}') {
        ++m_position;
        out = std::move(dictionary);
        return kZOK;
    }
    for (;;) {
        // Any value is accepted as a key, not only a string.
        ZRef<ZObject> key;
        if (const ZResult r = parseValue(depth + 1, key); r.failed())
            return r;
        skipWhitespace();
        if (atEnd() || m_units[m_position] != u':')
            return kZErrFail;
        ++m_position;
        ZRef<ZObject> value;
        if (const ZResult r = parseValue(depth + 1, value); r.failed())
            return r;
        // A later equal key replaces the earlier value.
        Z_RETURN_IF_FAILED(dictionary->setObjectForKey(value.get(), key.get()));
        skipWhitespace();
        if (atEnd())
            return kZErrFail;
        const char16_t c = m_units[m_position++];
        if (c == u'}')
            break;
        if (c != u',')
            return kZErrFail;
    }
    out = std::move(dictionary);
    return kZOK;
}

ZResult ZJSON::parseString(ZRef<ZObject>& out) {
    ++m_position;  // the opening quotation mark
    ZRef<ZMutableString> string = ZMutableString::string();
    if (!string)
        return kZErrFail;
    for (;;) {
        // Copy the run up to the next quotation mark or backslash at once.
        const uint64_t runStart = m_position;
        while (!atEnd() && m_units[m_position] != u'"' && m_units[m_position] != u'\\')
            ++m_position;
        if (m_position > runStart)
            string->appendCharacters(m_units + runStart, m_position - runStart);
        // The text ended inside the string.
        if (atEnd())
            return kZErrFail;
        if (m_units[m_position++] == u'"')
            break;
        // A backslash needs the unit it escapes.
        if (atEnd())
            return kZErrFail;
        const char16_t escaped = m_units[m_position++];
        switch (escaped) {
            case u'n':
                string->appendCharacter(u'\n');
                break;
            case u't':
                string->appendCharacter(u'\t');
                break;
            case u'r':
                string->appendCharacter(u'\r');
                break;
            case u'u': {
                // Four hexadecimal digits give one UTF-16 unit; a surrogate
                // pair is two escapes in a row.
                if (m_length - m_position < 4)
                    return kZErrFail;
                char16_t unit = 0;
                for (int k = 0; k < 4; ++k) {
                    const char16_t digit = m_units[m_position++];
                    if (!ZCharIsHexDigit(digit))
                        return kZErrFail;
                    unit = static_cast<char16_t>((unit << 4) | ZCharDigitValue(digit));
                }
                string->appendCharacter(unit);
                break;
            }
            default:
                // Any other escaped unit stands for itself: "\\", "\/", "\"",
                // and also "\b" and "\f", which read as their letters.
                string->appendCharacter(escaped);
                break;
        }
    }
    out = std::move(string);
    return kZOK;
}

ZResult ZJSON::parseLiteral(ZRef<ZObject>& out) {
    const uint64_t start = m_position;
    while (!atEnd() && isLiteralUnit(m_units[m_position]))
        ++m_position;
    const uint64_t length = m_position - start;
    if (length == 0)
        return kZErrFail;
    const char16_t* run = m_units + start;
    if (equalsIgnoringCase(run, length, "true")) {
        out = ZNumber::trueNumber();
        return out ? kZOK : kZErrFail;
    }
    if (equalsIgnoringCase(run, length, "false")) {
        out = ZNumber::falseNumber();
        return out ? kZOK : kZErrFail;
    }
    if (equalsIgnoringCase(run, length, "null")) {
        out = ZNull::null();
        return out ? kZOK : kZErrFail;
    }
    return numberFromRun(run, length, out);
}
