#include "ArborFoundation/PropertyList/ZPropertyListINIReader.h"

#include <new>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/PropertyList/ZPropertyListINI.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

Z_DEFINE_CLASS_NAME(ZPropertyListINIReader);

namespace {

constexpr const char* kLogTag = "ZPropertyListINI";

// The whitespace trimmed from lines and keys.
bool isLineSpace(ZChar c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' '; }

// A half-open range of units within the text.
struct Span {
    uint64_t start;
    uint64_t end;
};

Span trimmed(const ZChar* text, Span span) {
    while (span.start < span.end && isLineSpace(text[span.start]))
        ++span.start;
    while (span.end > span.start && isLineSpace(text[span.end - 1]))
        --span.end;
    return span;
}

bool spanEquals(const ZChar* text, Span span, const char16_t* literal) {
    uint64_t i = 0;
    for (; literal[i] != 0; ++i) {
        if (span.start + i >= span.end || text[span.start + i] != literal[i])
            return false;
    }
    return span.start + i == span.end;
}

ZRef<ZString> stringOf(const ZChar* text, Span span) {
    return ZString::stringWithCharacters(text + span.start, span.end - span.start);
}

}  // namespace

ZRef<ZPropertyListINIReader> ZPropertyListINIReader::readerWithData(const ZData* data) {
    ZRef<ZPropertyListINIReader> reader(new ZPropertyListINIReader());
    reader->m_data.reset(data);
    return reader;
}

ZPropertyListINIReader::ZPropertyListINIReader() = default;

ZPropertyListINIReader::~ZPropertyListINIReader() = default;

void* ZPropertyListINIReader::conformsTo(ZClassName name) {
    return ZConformsToChain<ZPropertyListINIReader, ZObject>(this, name);
}

ZResult ZPropertyListINIReader::parse(ZPropertyListINIError* error) {
    if (!m_result)
        m_result = ZMutableDictionary::dictionary();
    if (!m_result)
        return kZErrFail;
    m_result->removeAllObjects();

    auto failWhole = [&](const char* message) {
        if (error) {
            error->line = -1;
            error->text = nullptr;
        }
        ZLog(kLogTag, this, kZLogDebug, message);
        return ZResult(kZErrFail);
    };
    if (!m_data || m_data->length() == 0)
        return failWhole("parsing failed due to empty data.");
    ZRef<ZString> string = ZString::stringWithData(m_data.get(), kZStringEncodingUTF8);
    if (!string)
        return failWhole("parsing dailed due to bad data encoding.");

    const ZChar* text = string->characters();
    uint64_t length = string->length();
    uint64_t position = 0;
    // A byte-order mark that an editor put in front is not part of the
    // first key.
    if (length > 0 && text[0] == 0xFEFF)
        position = 1;

    ZRef<ZNumber> trueNumber = ZNumber::trueNumber();
    ZRef<ZNumber> falseNumber = ZNumber::falseNumber();
    // Every "\n" ends a line; a "\r" right before it belongs to the line end.
    // The text after the last "\n" is a line too, even when empty.
    int64_t lineNumber = 0;
    while (position <= length) {
        ++lineNumber;
        Span line{position, position};
        while (line.end < length && text[line.end] != u'\n')
            ++line.end;
        position = line.end + 1;
        if (line.end < length && line.end > line.start && text[line.end - 1] == u'\r')
            --line.end;

        Span content = trimmed(text, line);
        if (content.start == content.end || text[content.start] == u';')
            continue;

        uint64_t equals = line.start;
        while (equals < line.end && text[equals] != u'=')
            ++equals;
        Span key = trimmed(text, Span{line.start, equals});
        // No "=" (a section header among others), or nothing before it.
        if (equals == line.end || key.start == key.end) {
            if (error) {
                error->line = lineNumber;
                error->text = stringOf(text, content);
            }
            ZLog(kLogTag, this, kZLogDebug, "parsing failed at line %lld.", static_cast<long long>(lineNumber));
            return kZErrFail;
        }

        Span value{equals + 1, line.end};
        ZRef<ZObject> object;
        if (spanEquals(text, value, u"true"))
            object = trueNumber;
        else if (spanEquals(text, value, u"false"))
            object = falseNumber;
        else
            object = stringOf(text, value);
        ZRef<ZString> keyString = stringOf(text, key);
        if (!object || !keyString || m_result->setObjectForKey(object.get(), keyString.get()).failed())
            return kZErrFail;
    }
    return kZOK;
}
