// Two ways to collate, chosen once from the environment:
// - the C and POSIX locales and C.UTF-8 collate in code point order, which we
//   compute directly from the units (exact, no conversion, no allocation);
// - any other locale goes through glibc's wcscoll_l on the runs turned into
//   wchar_t (UTF-32), split at zero units because wcscoll stops at them.
// Case is ignored by lower-casing every code point with towlower_l in
// C.UTF-8, whatever the collation locale, so non-ASCII letters fold too.
#include "ArborFoundation/Text/ZLocaleCompare.h"

#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Collation {
    locale_t ctype = nullptr;      // C.UTF-8 case tables; null: ASCII folding only
    locale_t collate = nullptr;    // the environment's collation; null: code point order
};

// The name of the collation the environment asks for, as setlocale would
// read it; null when none is set.
const char* environmentCollationName() {
    for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* value = getenv(var);
        if (value && *value)
            return value;
    }
    return nullptr;
}

bool isCodePointOrderName(const char* name) {
    static const char* const kNames[] = {"C", "POSIX", "C.UTF-8", "C.utf8", "C.UTF8", "C.utf-8"};
    for (const char* n : kNames)
        if (strcmp(name, n) == 0)
            return true;
    return false;
}

// Made once, on first use, and kept for the life of the process.
const Collation& collation() {
    static const Collation s_collation = [] {
        Collation c;
        c.ctype = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        const char* name = environmentCollationName();
        if (name && !isCodePointOrderName(name))
            c.collate = newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
        return c;
    }();
    return s_collation;
}

uint32_t foldCase(uint32_t cp, const Collation& c) {
    if (cp < 0x80)
        return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    if (!c.ctype)
        return cp;
    return static_cast<uint32_t>(towlower_l(static_cast<wint_t>(cp), c.ctype));
}

// The code point at a[i] (a surrogate pair counts once; a lone surrogate is
// its own value); advances i.
uint32_t nextCodePoint(const ZChar* a, uint64_t length, uint64_t& i) {
    uint32_t u = a[i++];
    if (u >= 0xD800 && u <= 0xDBFF && i < length && a[i] >= 0xDC00 && a[i] <= 0xDFFF) {
        uint32_t low = a[i++];
        return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    }
    return u;
}

int compareCodePoints(const ZChar* a, uint64_t lengthA, const ZChar* b, uint64_t lengthB, bool isIgnoringCase,
                      const Collation& c) {
    uint64_t i = 0;
    uint64_t j = 0;
    while (i < lengthA && j < lengthB) {
        if (a[i] == b[j] && a[i] < 0xD800) {  // the common case: equal BMP units
            ++i;
            ++j;
            continue;
        }
        uint32_t x = nextCodePoint(a, lengthA, i);
        uint32_t y = nextCodePoint(b, lengthB, j);
        if (isIgnoringCase) {
            x = foldCase(x, c);
            y = foldCase(y, c);
        }
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (i < lengthA)
        return 1;
    if (j < lengthB)
        return -1;
    return 0;
}

// The run as NUL-terminated wide text, folded when asked; zero units stay
// in place as segment ends.
void toWide(const ZChar* a, uint64_t length, bool isIgnoringCase, const Collation& c, std::vector<wchar_t>& out) {
    out.clear();
    out.reserve(static_cast<size_t>(length) + 1);
    uint64_t i = 0;
    while (i < length) {
        uint32_t cp = nextCodePoint(a, length, i);
        if (isIgnoringCase)
            cp = foldCase(cp, c);
        out.push_back(static_cast<wchar_t>(cp));
    }
    out.push_back(0);
}

int compareWithLocale(const ZChar* a, uint64_t lengthA, const ZChar* b, uint64_t lengthB, bool isIgnoringCase,
                      const Collation& c) {
    std::vector<wchar_t> wa;
    std::vector<wchar_t> wb;
    toWide(a, lengthA, isIgnoringCase, c, wa);
    toWide(b, lengthB, isIgnoringCase, c, wb);
    // Segment by segment: texts with zero units inside compare each piece
    // in turn; the text with fewer pieces sorts first when all else is equal.
    size_t pa = 0;
    size_t pb = 0;
    for (;;) {
        int r = wcscoll_l(wa.data() + pa, wb.data() + pb, c.collate);
        if (r != 0)
            return r < 0 ? -1 : 1;
        pa += wcslen(wa.data() + pa);
        pb += wcslen(wb.data() + pb);
        bool isEndA = pa + 1 >= wa.size();
        bool isEndB = pb + 1 >= wb.size();
        if (isEndA || isEndB)
            return isEndA == isEndB ? 0 : (isEndA ? -1 : 1);
        ++pa;
        ++pb;
    }
}

bool unitsEqual(const ZChar* a, const ZChar* b, uint64_t n, bool isIgnoringCase) {
    for (uint64_t i = 0; i < n; ++i) {
        if (a[i] != b[i] && !(isIgnoringCase && ZCharToLower(a[i]) == ZCharToLower(b[i])))
            return false;
    }
    return true;
}

}  // namespace

int ZLocaleCompareCharacters(const ZChar* a, uint64_t lengthA, uint32_t options, const ZChar* b, uint64_t lengthB) {
    if (lengthA > 0 && !a)
        return 1;
    if (lengthB > 0 && !b)
        return 1;
    bool isIgnoringCase = (options & 1) != 0;
    // Identical runs are equal in every collation.
    if (lengthA == lengthB && unitsEqual(a, b, lengthA, isIgnoringCase))
        return 0;
    const Collation& c = collation();
    if (!c.collate)
        return compareCodePoints(a, lengthA, b, lengthB, isIgnoringCase, c);
    return compareWithLocale(a, lengthA, b, lengthB, isIgnoringCase, c);
}

bool ZLocaleCharactersEqual(const ZChar* a, const ZChar* b, uint64_t n, uint32_t options) {
    bool isIgnoringCase = (options & 1) != 0;
    if (unitsEqual(a, b, n, isIgnoringCase))
        return true;
    const Collation& c = collation();
    if (!c.collate) {
        // Code point order: runs with different units have different code
        // points, unless case is ignored and folding makes them the same.
        if (!isIgnoringCase)
            return false;
        return compareCodePoints(a, n, b, n, true, c) == 0;
    }
    return compareWithLocale(a, n, b, n, isIgnoringCase, c) == 0;
}

namespace {

template <typename Map>
uint64_t mapCase(ZChar* units, uint64_t n, Map asciiMap, wint_t (*map)(wint_t, locale_t)) {
    locale_t ctype = collation().ctype;
    for (uint64_t i = 0; i < n; ++i) {
        ZChar u = units[i];
        if (u < 0x80) {
            units[i] = asciiMap(u);
        } else if (ctype && (u < 0xD800 || u > 0xDFFF)) {
            wint_t m = map(u, ctype);
            if (m <= 0xFFFF)
                units[i] = static_cast<ZChar>(m);
        }
    }
    return n;
}

}  // namespace

uint64_t ZLocaleUppercaseCharacters(ZChar* units, uint64_t n) {
    return mapCase(units, n, ZCharToUpper, towupper_l);
}

uint64_t ZLocaleLowercaseCharacters(ZChar* units, uint64_t n) {
    return mapCase(units, n, ZCharToLower, towlower_l);
}
