// Percent escaping of URL query text: unreserved characters stay, a space is
// "+", everything else is "%XX" per UTF-8 byte. Unescaping reads the bytes of
// each run of escapes as UTF-8.
#include <string>

#include "ArborFoundation/Text/ZMutableStringPosix.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

using Posix = ZMutableStringPosix;
using Units = std::u16string;

bool isUnreserved(ZChar c) {
    if (ZCharIsAlphanumeric(c))
        return true;
    switch (c) {
        case u'!':
        case u'\'':
        case u'(':
        case u')':
        case u'*':
        case u',':
        case u'-':
        case u'.':
        case u'_':
        case u'|':
        case u'~':
            return true;
        default:
            return false;
    }
}

bool isHighSurrogate(ZChar c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(ZChar c) { return c >= 0xDC00 && c <= 0xDFFF; }

void appendEscapedByte(Units& out, uint8_t byte) {
    ZChar hex[2];
    ZByteToHexChars(byte, hex, /*upper=*/true);
    out.push_back(u'%');
    out.push_back(hex[0]);
    out.push_back(hex[1]);
}

// The UTF-8 bytes of one code point as escapes.
void appendEscapedCodePoint(Units& out, uint32_t cp) {
    if (cp < 0x800) {
        appendEscapedByte(out, static_cast<uint8_t>(0xC0 | (cp >> 6)));
    } else if (cp < 0x10000) {
        appendEscapedByte(out, static_cast<uint8_t>(0xE0 | (cp >> 12)));
        appendEscapedByte(out, static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    } else {
        appendEscapedByte(out, static_cast<uint8_t>(0xF0 | (cp >> 18)));
        appendEscapedByte(out, static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
        appendEscapedByte(out, static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    }
    appendEscapedByte(out, static_cast<uint8_t>(0x80 | (cp & 0x3F)));
}

bool isContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at bytes[i] (shortest form,
// no surrogates, nothing above 0x10FFFF), or 0 when none starts there.
size_t validSequenceLength(const std::string& bytes, size_t i) {
    auto at = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
    size_t left = bytes.size() - i;
    uint8_t lead = at(i);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return left >= 2 && isContinuation(at(i + 1)) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3)
            return 0;
        uint8_t second = at(i + 1);
        // E0 needs A0-BF (no overlong form), ED needs 80-9F (no surrogate).
        uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
        uint8_t high = lead == 0xED ? 0x9F : 0xBF;
        if (second < low || second > high || !isContinuation(at(i + 2)))
            return 0;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4)
            return 0;
        uint8_t second = at(i + 1);
        // F0 needs 90-BF (no overlong form), F4 needs 80-8F (up to 0x10FFFF).
        uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
        uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;
        if (second < low || second > high || !isContinuation(at(i + 2)) || !isContinuation(at(i + 3)))
            return 0;
        return 4;
    }
    return 0;
}

// Decodes the bytes of a run of escapes: each well-formed UTF-8 sequence
// becomes its character (a surrogate pair above 0xFFFF); a byte that starts
// none stands for itself, as Latin-1 would read it.
void appendDecodedBytes(Units& out, const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        size_t n = validSequenceLength(bytes, i);
        auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[k])); };
        uint32_t cp;
        switch (n) {
            case 1: cp = at(i); break;
            case 2: cp = ((at(i) & 0x1F) << 6) | (at(i + 1) & 0x3F); break;
            case 3: cp = ((at(i) & 0x0F) << 12) | ((at(i + 1) & 0x3F) << 6) | (at(i + 2) & 0x3F); break;
            case 4:
                cp = ((at(i) & 0x07) << 18) | ((at(i + 1) & 0x3F) << 12) | ((at(i + 2) & 0x3F) << 6) |
                     (at(i + 3) & 0x3F);
                break;
            default:
                cp = at(i);
                n = 1;
                break;
        }
        if (cp >= 0x10000) {
            out.push_back(static_cast<ZChar>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<ZChar>(0xDC00 | (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<ZChar>(cp));
        }
        i += n;
    }
}

}  // namespace

ZRef<ZString> ZString::stringByAddingPercentEscapes(ZStringEncoding) const {
    ZRef<Posix> s = Posix::create(characters(), length(), /*isGrowable=*/true);
    if (!s)
        return nullptr;
    (void)s->addPercentEscapes();  // always kZOK
    s->makeImmutable();
    return s;
}

ZRef<ZString> ZString::stringByReplacingPercentEscapes(ZStringEncoding) const {
    ZRef<Posix> s = Posix::create(characters(), length(), /*isGrowable=*/true);
    if (!s)
        return nullptr;
    (void)s->replacePercentEscapes();  // a cut-off escape leaves the rest as it was
    s->makeImmutable();
    return s;
}

ZResult ZMutableString::addPercentEscapes() {
    const ZChar* units = characters();
    uint64_t n = length();
    Units out;
    out.reserve(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i) {
        ZChar c = units[i];
        if (isUnreserved(c)) {
            out.push_back(c);
        } else if (c == u' ') {
            out.push_back(u'+');
        } else if (c < 0x80) {
            appendEscapedByte(out, static_cast<uint8_t>(c));
        } else if (isHighSurrogate(c)) {
            if (i + 1 < n && isLowSurrogate(units[i + 1])) {
                appendEscapedCodePoint(out, 0x10000 + ((c - 0xD800u) << 10) + (units[i + 1] - 0xDC00u));
                ++i;
            }
            // An unpaired surrogate has no UTF-8 form and is dropped.
        } else if (!isLowSurrogate(c)) {
            appendEscapedCodePoint(out, c);
        }
    }
    replaceCharactersInRange(ZRange{0, n}, out.data(), out.size());
    return kZOK;
}

ZResult ZMutableString::replacePercentEscapes() {
    const ZChar* units = characters();
    uint64_t n = length();
    Units out;
    out.reserve(static_cast<size_t>(n));
    std::string bytes;  // the run of escaped bytes not yet decoded
    ZResult result = kZOK;
    uint64_t i = 0;
    while (i < n) {
        ZChar c = units[i];
        if (c == u'%') {
            if (n - i < 3) {
                // Too short to be an escape: the rest stays as it is.
                result = kZErrFail;
                break;
            }
            if (ZCharIsHexDigit(units[i + 1]) && ZCharIsHexDigit(units[i + 2])) {
                bytes.push_back(static_cast<char>(ZHexPairToByte(units[i + 1], units[i + 2])));
                i += 3;
                continue;
            }
            // "%" followed by something other than two hex digits is text.
        }
        appendDecodedBytes(out, bytes);
        bytes.clear();
        out.push_back(c == u'+' ? u' ' : c);
        ++i;
    }
    appendDecodedBytes(out, bytes);
    out.append(units + i, units + n);
    replaceCharactersInRange(ZRange{0, n}, out.data(), out.size());
    return result;
}
