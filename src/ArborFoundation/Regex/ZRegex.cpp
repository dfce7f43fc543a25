#include "ArborFoundation/Regex/ZRegex.h"

#include <pcre.h>

#include <climits>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Errors/ZError.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZRegex);

static_assert(sizeof(PCRE_UCHAR16) == sizeof(ZChar), "PCRE's 16-bit units are our units");

namespace {

// Room for the whole match and 29 groups on the stack; patterns with more
// groups get a vector on the heap, so that no match is ever cut short.
constexpr int kStackGroups = 30;
constexpr int kStackOffsets = kStackGroups * 3;

// Bounds of one run. The backtracking limit ends catastrophic patterns such
// as (a+)+$ within milliseconds; the recursion limit keeps the library's
// stack use (about 500 bytes a level) near 2 MB, well inside a thread's stack.
constexpr unsigned long kMatchLimit = 1000000;
constexpr unsigned long kMatchRecursionLimit = 4000;

pcre16* codeOf(void* code) { return static_cast<pcre16*>(code); }

// The units of the range of the string, clipped to it.
struct Subject {
    const ZChar* units = nullptr;
    int length = 0;
};

bool subjectOf(const ZString* string, ZRange range, Subject& out) {
    if (!string)
        return false;
    uint64_t total = string->length();
    uint64_t location = range.location < total ? range.location : total;
    uint64_t length = range.length < total - location ? range.length : total - location;
    if (length > static_cast<uint64_t>(INT_MAX))
        return false;
    out.units = string->characters() + location;
    out.length = static_cast<int>(length);
    return true;
}

// The offset vector of one pattern: on the stack for up to 29 groups.
class OffsetVector {
public:
    explicit OffsetVector(int captureCount) {
        int needed = (captureCount + 1) * 3;
        if (needed > kStackOffsets) {
            m_heap.resize(static_cast<size_t>(needed));
            m_offsets = m_heap.data();
            m_count = needed;
        }
    }
    int* data() { return m_offsets; }
    int count() const { return m_count; }
    int operator[](int i) const { return m_offsets[i]; }

private:
    int m_stack[kStackOffsets] = {};
    std::vector<int> m_heap;
    int* m_offsets = m_stack;
    int m_count = kStackOffsets;
};

int captureCountOf(const pcre16* code) {
    int count = 0;
    if (pcre16_fullinfo(code, nullptr, PCRE_INFO_CAPTURECOUNT, &count) != 0 || count < 0)
        return 0;
    return count;
}

int exec(const pcre16* code, const Subject& subject, int start, int options, OffsetVector& offsets) {
    pcre16_extra extra{};
    extra.flags = PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    extra.match_limit = kMatchLimit;
    extra.match_limit_recursion = kMatchRecursionLimit;
    return pcre16_exec(code, &extra, reinterpret_cast<PCRE_SPTR16>(subject.units), subject.length, start, options,
                       offsets.data(), offsets.count());
}

// The text of group i of a run that returned count; the empty string for a
// group that took no part.
ZRef<ZString> groupText(const Subject& subject, const OffsetVector& offsets, int count, int i) {
    if (i >= count)
        return ZString::string();
    int start = offsets[2 * i];
    int end = offsets[2 * i + 1];
    if (start < 0 || end < start || end > subject.length)
        return ZString::string();
    return ZString::stringWithCharacters(subject.units + start, static_cast<uint64_t>(end - start));
}

void reportError(ZRef<ZError>* error) {
    if (error)
        *error = ZError::errorWithCode(kZErrFail, nullptr);
}

bool isLowSurrogate(ZChar c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Whether a CR LF pair counts as one newline for the compiled pattern.
bool crlfIsNewline(const pcre16* code) {
    unsigned long options = 0;
    pcre16_fullinfo(code, nullptr, PCRE_INFO_OPTIONS, &options);
    unsigned long newline = options & 0x700000;
    if (newline == 0) {
        int configured = 0;
        pcre16_config(PCRE_CONFIG_NEWLINE, &configured);
        switch (configured) {
            case 13: newline = PCRE_NEWLINE_CR; break;
            case 3338: newline = PCRE_NEWLINE_CRLF; break;
            case -2: newline = PCRE_NEWLINE_ANYCRLF; break;
            case -1: newline = PCRE_NEWLINE_ANY; break;
            default: newline = PCRE_NEWLINE_LF; break;
        }
    }
    return newline == PCRE_NEWLINE_CRLF || newline == PCRE_NEWLINE_ANY || newline == PCRE_NEWLINE_ANYCRLF;
}

// The named groups of the match, or null when the pattern has none.
ZRef<ZMutableDictionary> namedGroups(const pcre16* code, const Subject& subject, const OffsetVector& offsets,
                                     int count) {
    int nameCount = 0;
    int entrySize = 0;
    PCRE_SPTR16 table = nullptr;
    if (pcre16_fullinfo(code, nullptr, PCRE_INFO_NAMECOUNT, &nameCount) != 0 || nameCount <= 0)
        return nullptr;
    if (pcre16_fullinfo(code, nullptr, PCRE_INFO_NAMEENTRYSIZE, &entrySize) != 0 || entrySize < 2 ||
        pcre16_fullinfo(code, nullptr, PCRE_INFO_NAMETABLE, &table) != 0 || !table)
        return nullptr;
    ZRef<ZMutableDictionary> named = ZMutableDictionary::dictionary();
    if (!named)
        return nullptr;
    for (int i = 0; i < nameCount; ++i) {
        // Each entry: the group number in its first unit, then the name,
        // zero-terminated within the entry.
        PCRE_SPTR16 entry = table + static_cast<size_t>(i) * static_cast<size_t>(entrySize);
        int group = entry[0];
        const ZChar* name = reinterpret_cast<const ZChar*>(entry + 1);
        uint64_t nameLength = 0;
        while (nameLength < static_cast<uint64_t>(entrySize - 1) && name[nameLength] != 0)
            ++nameLength;
        ZRef<ZString> key = ZString::stringWithCharacters(name, nameLength);
        ZRef<ZString> text = groupText(subject, offsets, count, group);
        if (!key || !text)
            return nullptr;
        (void)named->setObjectForKey(text.get(), key.get());  // both checked above: fails only when memory is short
    }
    return named;
}

}  // namespace

ZRegex::~ZRegex() { freeCode(); }

void ZRegex::freeCode() {
    if (m_code) {
        pcre16_free(m_code);
        m_code = nullptr;
    }
}

ZRef<ZRegex> ZRegex::regex() { return ZRef<ZRegex>(new ZRegex); }

ZRef<ZRegex> ZRegex::regexWithPattern(const ZString* pattern, ZRegexOptions options) {
    ZRef<ZRegex> regex = ZRegex::regex();
    if (regex->compile(pattern, nullptr, options).failed())
        return nullptr;
    return regex;
}

ZResult ZRegex::compile(const ZString* pattern, ZRef<ZError>* error, ZRegexOptions options) {
    freeCode();
    // The library reads the pattern up to its first NUL: a pattern with a
    // NUL inside would silently lose its tail, so it is refused.
    bool usable = pattern != nullptr;
    for (uint64_t i = 0; usable && i < pattern->length(); ++i)
        usable = pattern->characterAtIndex(i) != 0;
    if (!usable) {
        reportError(error);
        return kZErrFail;
    }
    const char* message = nullptr;
    int offset = 0;
    pcre16* code = pcre16_compile(reinterpret_cast<PCRE_SPTR16>(pattern->characters()), options | PCRE_UTF16,
                                  &message, &offset, nullptr);
    if (!code) {
        reportError(error);
        if (ZDebugLevel() >= 3)
            ZDebugPrint("regex compile error at %d: %s", offset, message ? message : "");
        return kZErrFail;
    }
    m_code = code;
    return kZOK;
}

ZRef<ZMutableArray> ZRegex::firstMatchInString(const ZString* string) {
    return firstMatchInRange(string, ZMakeRange(0, string ? string->length() : 0), nullptr);
}

ZRef<ZMutableArray> ZRegex::firstMatchInRange(const ZString* string, ZRange range, ZRef<ZError>* error) {
    Subject subject;
    if (!m_code || !subjectOf(string, range, subject)) {
        reportError(error);
        return nullptr;
    }
    const pcre16* code = codeOf(m_code);
    int captures = captureCountOf(code);
    OffsetVector offsets(captures);
    int count = exec(code, subject, 0, 0, offsets);
    if (count < PCRE_ERROR_NOMATCH) {
        reportError(error);
        if (ZDebugLevel() >= 3)
            ZDebugPrint("Rematch fail with code %d", count);
        return nullptr;
    }
    ZRef<ZMutableArray> result = ZMutableArray::array();
    if (!result || count <= 0)
        return result;
    for (int i = 0; i < count; ++i) {
        ZRef<ZString> text = groupText(subject, offsets, count, i);
        if (!text || result->addObject(text.get()).failed())
            return nullptr;
    }
    m_captureCount.store(captures, std::memory_order_relaxed);
    ZRef<ZString> empty = ZString::string();
    while (result->count() < static_cast<uint64_t>(captures) + 1)
        if (result->addObject(empty.get()).failed())
            return nullptr;
    return result;
}

ZRef<ZMutableArray> ZRegex::allMatchesInString(const ZString* string) {
    return allMatchesInRange(string, ZMakeRange(0, string ? string->length() : 0));
}

ZRef<ZMutableArray> ZRegex::allMatchesInRange(const ZString* string, ZRange range) {
    Subject subject;
    if (!m_code || !subjectOf(string, range, subject))
        return nullptr;
    const pcre16* code = codeOf(m_code);
    OffsetVector offsets(captureCountOf(code));
    const int offsetGroups = offsets.count() / 3;

    ZRef<ZMutableArray> result = ZMutableArray::array();
    if (!result)
        return nullptr;
    ZRef<ZString> matchKey = ZString::constant("match");
    ZRef<ZString> capturesKey = ZString::constant("captures");
    ZRef<ZString> namedKey = ZString::constant("named");
    bool reportedNoNames = false;

    // Appends the match of a run that returned count.
    auto record = [&](int count) -> bool {
        ZRef<ZMutableDictionary> entry = ZMutableDictionary::dictionary();
        ZRef<ZMutableArray> captures = ZMutableArray::array();
        ZRef<ZString> whole = groupText(subject, offsets, count, 0);
        if (!entry || !captures || !whole)
            return false;
        for (int i = 1; i < count; ++i) {
            ZRef<ZString> text = groupText(subject, offsets, count, i);
            if (!text || captures->addObject(text.get()).failed())
                return false;
        }
        if (entry->setObjectForKey(whole.get(), matchKey.get()).failed() ||
            entry->setObjectForKey(captures.get(), capturesKey.get()).failed())
            return false;
        if (ZRef<ZMutableDictionary> named = namedGroups(code, subject, offsets, count)) {
            if (entry->setObjectForKey(named.get(), namedKey.get()).failed())
                return false;
        } else if (!reportedNoNames) {
            reportedNoNames = true;
            if (ZDebugLevel() >= 3)
                ZDebugPrint("No named substrings");
        }
        return result->addObject(entry.get()).ok();
    };
    // A run that filled the whole offset vector answers 0.
    auto countOf = [&](int count) {
        if (count == 0) {
            if (ZDebugLevel() >= 3)
                ZDebugPrint("ovector only has room for %d captured substrings", offsetGroups - 1);
            return offsetGroups;
        }
        return count;
    };

    int count = exec(code, subject, 0, 0, offsets);
    if (count == PCRE_ERROR_NOMATCH) {
        if (ZDebugLevel() >= 3)
            ZDebugPrint("No match");
        return nullptr;
    }
    if (count < 0) {
        if (ZDebugLevel() >= 3)
            ZDebugPrint("Matching error %d", count);
        return nullptr;
    }
    count = countOf(count);
    if (!record(count))
        return nullptr;

    const bool crlf = crlfIsNewline(code);
    int matchStart = offsets[0];
    int matchEnd = offsets[1];
    // Every turn either records a match that ends past the previous one or
    // moves the start forward, so the loop ends within about twice the
    // subject's length; the bound also holds against a pattern whose match
    // ends before its start (\K inside a lookahead).
    const int64_t maxTurns = 2 * static_cast<int64_t>(subject.length) + 2;
    for (int64_t turn = 0; turn < maxTurns; ++turn) {
        int options = 0;
        int start = matchEnd;
        if (matchStart == matchEnd) {
            // After an empty match, look for a non-empty one at the same
            // place first; otherwise the same empty match would repeat.
            if (matchEnd >= subject.length)
                break;
            options = PCRE_NOTEMPTY_ATSTART | PCRE_ANCHORED;
        }
        count = exec(code, subject, start, options, offsets);
        if (count == PCRE_ERROR_NOMATCH) {
            if (options == 0)
                break;
            // Step over one character: a CR LF pair when that is one
            // newline, a whole surrogate pair in UTF-16.
            int next = start + 1;
            if (crlf && start < subject.length - 1 && subject.units[start] == u'\r' &&
                subject.units[start + 1] == u'\n')
                next = start + 2;
            else if (next < subject.length && isLowSurrogate(subject.units[next]))
                ++next;
            matchStart = start;
            matchEnd = next;
            continue;
        }
        if (count < 0) {
            if (ZDebugLevel() >= 3)
                ZDebugPrint("Matching error %d", count);
            return nullptr;
        }
        count = countOf(count);
        if (!record(count))
            return nullptr;
        matchStart = offsets[0];
        matchEnd = offsets[1] > start ? offsets[1] : start;
    }
    return result;
}

void* ZRegex::conformsTo(ZClassName name) { return ZConformsToChain<ZRegex, ZObject>(this, name); }
