#include "ArborFoundation/Localization/ZLocalizedStringsLoader.h"

#include <algorithm>
#include <new>
#include <vector>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZLocalizedStringsLoader);

namespace {

constexpr const char kTag[] = "LocalizedStringsLoader";

// Hands out the table's bytes one 16-bit unit at a time, reading the stream
// in blocks.
class UnitReader {
public:
    explicit UnitReader(ZInputStream& stream) : m_stream(stream) {}

    // kZOK with the next byte; kZErrEOF at the end of the stream; another
    // negative code when the stream failed.
    ZResult nextByte(uint8_t& byte) {
        if (m_position == m_length) {
            ZResult filled = fill();
            if (filled.failed())
                return filled;
        }
        byte = m_buffer[m_position++];
        return kZOK;
    }

    // kZOK with the next unit in the table's byte order; kZErrEOF at the end
    // of the table; kZErrFail when the stream failed or the table ends in the
    // middle of a unit.
    ZResult nextUnit(char16_t& unit) {
        uint8_t first = 0;
        uint8_t second = 0;
        ZResult r = nextByte(first);
        if (r.failed())
            return r == kZErrEOF ? r : ZResult(kZErrFail);
        if (nextByte(second).failed())
            return kZErrFail;  // half a unit: the table was cut short
        unit = m_isBigEndian ? static_cast<char16_t>((first << 8) | second)
                             : static_cast<char16_t>(first | (second << 8));
        return kZOK;
    }

    void setBigEndian(bool isBigEndian) { m_isBigEndian = isBigEndian; }
    bool isBigEndian() const { return m_isBigEndian; }

private:
    ZResult fill() {
        if (m_isAtEnd)
            return kZErrEOF;
        uint64_t got = 0;
        ZResult r = m_stream.readFully(m_buffer, sizeof m_buffer, &got);
        if (r == kZErrEOF)
            m_isAtEnd = true;
        else if (r.failed())
            return r;
        m_position = 0;
        m_length = static_cast<size_t>(std::min<uint64_t>(got, sizeof m_buffer));
        return m_length == 0 ? ZResult(kZErrEOF) : ZResult(kZOK);
    }

    ZInputStream& m_stream;
    uint8_t m_buffer[4096];
    size_t m_position = 0;      // next byte of m_buffer to hand out
    size_t m_length = 0;        // bytes of m_buffer filled
    bool m_isAtEnd = false;     // the stream has answered its end
    bool m_isBigEndian = false;
};

// The units of one string, kept as bytes in the table's byte order and
// decoded in that encoding when the string closes.
class StringBytes {
public:
    void clear() { m_bytes.clear(); }
    void append(char16_t unit, bool isBigEndian) {
        uint8_t high = static_cast<uint8_t>(unit >> 8);
        uint8_t low = static_cast<uint8_t>(unit & 0xFF);
        m_bytes.push_back(isBigEndian ? high : low);
        m_bytes.push_back(isBigEndian ? low : high);
    }
    // A new string, or null when the bytes cannot be decoded.
    ZRef<ZString> decode(bool isBigEndian) const {
        return ZString::stringWithBytes(m_bytes.data(), m_bytes.size(),
                                        isBigEndian ? kZStringEncodingUTF16BE : kZStringEncodingUTF16LE);
    }

private:
    std::vector<uint8_t> m_bytes;
};

}  // namespace

ZRef<ZLocalizedStringsLoader> ZLocalizedStringsLoader::loaderWithStream(ZInputStream* stream) {
    if (!stream)
        return nullptr;
    return ZRef<ZLocalizedStringsLoader>(new ZLocalizedStringsLoader(stream));
}

ZLocalizedStringsLoader::ZLocalizedStringsLoader(ZInputStream* stream) : m_stream(stream) {}

ZLocalizedStringsLoader::~ZLocalizedStringsLoader() = default;

void* ZLocalizedStringsLoader::conformsTo(ZClassName name) {
    return ZConformsToChain<ZLocalizedStringsLoader, ZObject>(this, name);
}

ZResult ZLocalizedStringsLoader::load(ZMutableDictionary* dictionary) {
    if (m_state == kStateFinished)
        return kZOK;
    if (m_state == kStateFailed)
        return kZErrFail;
    if (!dictionary) {
        m_state = kStateFailed;
        return kZErrFail;
    }
    int64_t pairCount = 0;
    if (parse(dictionary, &pairCount).failed()) {
        m_state = kStateFailed;
        return kZErrFail;
    }
    m_state = kStateFinished;
    ZLog(kTag, this, kZLogDebug, "found %d localized strings.", static_cast<int32_t>(std::min<int64_t>(pairCount, INT32_MAX)));
    return kZOK;
}

ZResult ZLocalizedStringsLoader::parse(ZMutableDictionary* dictionary, int64_t* pairCount) {
    UnitReader reader(*m_stream);

    // The byte-order mark, or the first unit of a little-endian table.
    uint8_t b0 = 0;
    uint8_t b1 = 0;
    if (reader.nextByte(b0).failed() || reader.nextByte(b1).failed())
        return kZErrFail;  // shorter than two bytes, or unreadable
    bool hasPendingUnit = false;
    char16_t pendingUnit = 0;
    if (b0 == 0xFE && b1 == 0xFF) {
        reader.setBigEndian(true);
    } else if (!(b0 == 0xFF && b1 == 0xFE)) {
        hasPendingUnit = true;
        pendingUnit = static_cast<char16_t>(b0 | (b1 << 8));
    }
    const bool isBigEndian = reader.isBigEndian();
    auto next = [&](char16_t& unit) -> ZResult {
        if (hasPendingUnit) {
            hasPendingUnit = false;
            unit = pendingUnit;
            return kZOK;
        }
        return reader.nextUnit(unit);
    };

    enum class Mode { Outside, Comment, String };
    Mode mode = Mode::Outside;
    bool isValueNext = false;   // the next string is the value of `key`
    bool isEscaped = false;     // the previous unit in the string was a backslash
    ZRef<ZString> key;          // the open pair's key; null when it could not be decoded
    StringBytes text;

    for (;;) {
        char16_t unit = 0;
        ZResult r = next(unit);
        if (r == kZErrEOF)
            return mode == Mode::Outside ? ZResult(kZOK) : ZResult(kZErrFail);
        if (r.failed())
            return kZErrFail;

        switch (mode) {
            case Mode::Outside:
                switch (unit) {
                    case u'\t':
                    case u'\n':
                    case u'\r':
                    case u' ':
                    case u'=':
                    case u';':
                        break;
                    case u'/': {
                        char16_t star = 0;
                        if (next(star).failed() || star != u'*')
                            return kZErrFail;
                        // The first string after a comment is a key.
                        isValueNext = false;
                        key = nullptr;
                        mode = Mode::Comment;
                        break;
                    }
                    case u'"':
                        text.clear();
                        isEscaped = false;
                        mode = Mode::String;
                        break;
                    default:
                        return kZErrFail;  // nothing else may stand outside strings
                }
                break;

            case Mode::Comment:
                if (unit == u'*') {
                    char16_t slash = 0;
                    if (next(slash).failed() || slash != u'/')
                        return kZErrFail;  // a lone "*" in a comment
                    mode = Mode::Outside;
                }
                break;

            case Mode::String:
                if (isEscaped) {
                    text.append(unit == u'n' ? u'\n' : unit, isBigEndian);
                    isEscaped = false;
                } else if (unit == u'\\') {
                    isEscaped = true;
                } else if (unit != u'"') {
                    text.append(unit, isBigEndian);
                } else {
                    mode = Mode::Outside;
                    if (!isValueNext) {
                        key = text.decode(isBigEndian);
                        isValueNext = true;
                    } else {
                        // A key that could not be decoded leaves its value
                        // without a place.
                        ZRef<ZString> value = text.decode(isBigEndian);
                        if (key && value && dictionary->setObjectForKey(value.get(), key.get()).ok())
                            ++*pairCount;
                        key = nullptr;
                        isValueNext = false;
                    }
                }
                break;
        }
    }
}
