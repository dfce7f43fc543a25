#include "Platform/Locale/ZDateFormatterPosix.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZDateFormatterPosix);
Z_REGISTER_IMPLEMENTATION(ZDateFormatterPosix, ZDateFormatter, &ZDateFormatterPosix::create, 1);

namespace {
const char kLogTag[] = "DateFormatterPosix";
// Pictures used when the locale gives none.
const char kDefaultDatePicture[] = "M/d/yyyy";
const char kDefaultTimePicture[] = "h:mm tt";
// The 12-hour time of the C locale, for "%r" inside the locale's own "%r".
const char kFallbackAMPMFormat[] = "%I:%M:%S %p";

bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Builds a picture: picture letters as they are, literal text with its ASCII
// letters in quotes and its quotes doubled. A doubled quote never closes or
// opens quoted text, so "it's" becomes 'it''s'.
class PictureBuilder {
public:
    void letters(const char* pictureLetters) {
        closeQuote();
        m_text += pictureLetters;
    }
    void literal(char c) {
        if (c == '\'') {
            // A doubled quote stands for one, inside quoted text or out.
            m_text += "''";
        } else if (isASCIILetter(c)) {
            if (!m_isQuoted) {
                m_text += '\'';
                m_isQuoted = true;
            }
            m_text += c;
        } else {
            closeQuote();
            m_text += c;
        }
    }
    std::string finish() {
        closeQuote();
        return m_text;
    }

private:
    void closeQuote() {
        if (m_isQuoted) {
            m_text += '\'';
            m_isQuoted = false;
        }
    }
    std::string m_text;
    bool m_isQuoted = false;
};

void convertStrftime(PictureBuilder& out, const char* format, const char* ampmFormat, int depth) {
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            out.literal(*p);
            continue;
        }
        // Flags, width and the E/O modifiers, then the conversion.
        bool isUnpadded = false;
        ++p;
        while (*p == '_' || *p == '-' || *p == '0' || *p == '^' || *p == '#') {
            if (*p == '_' || *p == '-')
                isUnpadded = true;
            ++p;
        }
        while (*p >= '0' && *p <= '9')
            ++p;
        if (*p == 'E' || *p == 'O')
            ++p;
        if (!*p)
            return;
        switch (*p) {
        case 'a': out.letters("ddd"); break;
        case 'A': out.letters("dddd"); break;
        case 'b':
        case 'h': out.letters("MMM"); break;
        case 'B': out.letters("MMMM"); break;
        case 'd': out.letters(isUnpadded ? "d" : "dd"); break;
        case 'e': out.letters("d"); break;
        case 'm': out.letters(isUnpadded ? "M" : "MM"); break;
        case 'y':
        case 'g': out.letters(isUnpadded ? "y" : "yy"); break;
        case 'Y':
        case 'G': out.letters("yyyy"); break;
        case 'H': out.letters(isUnpadded ? "H" : "HH"); break;
        case 'k': out.letters("H"); break;
        case 'I': out.letters(isUnpadded ? "h" : "hh"); break;
        case 'l': out.letters("h"); break;
        case 'M': out.letters(isUnpadded ? "m" : "mm"); break;
        case 'S': out.letters(isUnpadded ? "s" : "ss"); break;
        case 'p':
        case 'P': out.letters("tt"); break;
        case 'D': convertStrftime(out, "%m/%d/%y", ampmFormat, depth + 1); break;
        case 'F': convertStrftime(out, "%Y-%m-%d", ampmFormat, depth + 1); break;
        case 'T': convertStrftime(out, "%H:%M:%S", ampmFormat, depth + 1); break;
        case 'R': convertStrftime(out, "%H:%M", ampmFormat, depth + 1); break;
        case 'r':
            // A locale whose 12-hour format refers to itself gets the C one.
            convertStrftime(out, depth == 0 && ampmFormat && *ampmFormat ? ampmFormat : kFallbackAMPMFormat,
                            nullptr, depth + 1);
            break;
        case 'n': out.literal('\n'); break;
        case 't': out.literal('\t'); break;
        case '%': out.literal('%'); break;
        default:
            // Week numbers, day of the year, zones and the like have no
            // picture letter: left out.
            break;
        }
    }
}

bool isASCII(const char* text) {
    for (const char* p = text; *p; ++p) {
        if (static_cast<unsigned char>(*p) >= 0x80)
            return false;
    }
    return true;
}

// Appends the number with at least the given digits.
void appendNumber(ZMutableString& out, int64_t value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*lld", digits, static_cast<long long>(value));
    out.appendCString(text, kZStringEncodingUTF8);
}

// The calendar fields of one date, in local time.
struct Fields {
    int32_t day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, weekday = 0;
};
}  // namespace

struct ZDateFormatterPosix::Native {
    locale_t timeLocale = nullptr;  // the user's LC_TIME, or "C"
    bool isUTF8 = false;            // its names are UTF-8

    Native() {
        timeLocale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
        if (!timeLocale)
            timeLocale = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
        if (timeLocale) {
            const char* codeset = nl_langinfo_l(CODESET, timeLocale);
            isUTF8 = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
        }
    }
    ~Native() {
        if (timeLocale)
            freelocale(timeLocale);
    }
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;

    // The locale's text for the item, or the C locale's when the locale has
    // none or it is not in a form we can read.
    const char* text(nl_item item, const char* fallback) const {
        const char* value = timeLocale ? nl_langinfo_l(item, timeLocale) : nullptr;
        if (!value || (!isUTF8 && !isASCII(value)))
            return fallback;
        return value;
    }
};

ZRef<ZObject> ZDateFormatterPosix::create() { return ZRef<ZObject>(new ZDateFormatterPosix()); }

ZDateFormatterPosix::ZDateFormatterPosix() : m_native(new Native()) {
    std::string datePicture = kDefaultDatePicture;
    std::string timePicture = kDefaultTimePicture;
    if (m_native->timeLocale) {
        const char* ampm = m_native->text(T_FMT_AMPM, kFallbackAMPMFormat);
        PictureBuilder date;
        convertStrftime(date, m_native->text(D_FMT, ""), ampm, 0);
        std::string picture = date.finish();
        if (picture.empty())
            ZLog(kLogTag, this, kZLogDebug, "empty date format string.");
        else
            datePicture = picture;
        PictureBuilder time;
        convertStrftime(time, m_native->text(T_FMT, ""), ampm, 0);
        picture = time.finish();
        if (picture.empty())
            ZLog(kLogTag, this, kZLogDebug, "empty time format string.");
        else
            timePicture = picture;
    }
    m_picture = ZString::stringWithUTF8String((datePicture + " " + timePicture).c_str());
}

ZDateFormatterPosix::~ZDateFormatterPosix() = default;

ZRef<ZString> ZDateFormatterPosix::pictureFromStrftimeFormat(const char* format, const char* ampmFormat) {
    if (!format)
        return nullptr;
    PictureBuilder picture;
    convertStrftime(picture, format, ampmFormat, 0);
    return ZString::stringWithUTF8String(picture.finish().c_str());
}

void* ZDateFormatterPosix::conformsTo(ZClassName name) {
    return ZConformsToChain<ZDateFormatterPosix, ZDateFormatter>(this, name);
}

void ZDateFormatterPosix::setDateFormat(const ZString* picture) {
    if (!picture) {
        m_picture = nullptr;
        return;
    }
    m_picture = picture->stringByReplacingOccurrences(ZString::constant("Y").get(), ZString::constant("y").get());
}

ZRef<ZString> ZDateFormatterPosix::stringFromDate(const ZDate* date) {
    if (!date || !m_picture)
        return nullptr;
    Fields f;
    if (date->getComponents(/*isUTC=*/false, &f.day, &f.month, &f.year, &f.hour, &f.minute, &f.second, &f.weekday)
            .failed())
        return nullptr;
    ZRef<ZMutableString> out = ZMutableString::string();
    if (!out)
        return nullptr;

    static const char* const kCWeekdays[7][2] = {{"Sun", "Sunday"},   {"Mon", "Monday"}, {"Tue", "Tuesday"},
                                                 {"Wed", "Wednesday"}, {"Thu", "Thursday"},
                                                 {"Fri", "Friday"},   {"Sat", "Saturday"}};
    static const char* const kCMonths[12][2] = {
        {"Jan", "January"}, {"Feb", "February"}, {"Mar", "March"},     {"Apr", "April"},
        {"May", "May"},     {"Jun", "June"},     {"Jul", "July"},      {"Aug", "August"},
        {"Sep", "September"}, {"Oct", "October"}, {"Nov", "November"}, {"Dec", "December"}};
    const Native* native = m_native.get();
    auto localeText = [native](nl_item item, const char* fallback) {
        return native ? native->text(item, fallback) : fallback;
    };

    const ZChar* units = m_picture->characters();
    const uint64_t length = m_picture->length();
    const bool withTime = includesTime();
    uint64_t i = 0;
    while (i < length) {
        const ZChar c = units[i];
        if (c == u'\'') {
            // '' is a quote; otherwise text up to the closing quote (or the
            // end) is copied as it is, with '' inside standing for a quote.
            if (i + 1 < length && units[i + 1] == u'\'') {
                out->appendCharacter(u'\'');
                i += 2;
                continue;
            }
            ++i;
            while (i < length) {
                if (units[i] == u'\'') {
                    if (i + 1 < length && units[i + 1] == u'\'') {
                        out->appendCharacter(u'\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out->appendCharacter(units[i]);
                ++i;
            }
            continue;
        }
        const bool isDateLetter = c == u'd' || c == u'M' || c == u'y' || c == u'g';
        const bool isTimeLetter = c == u'h' || c == u'H' || c == u'm' || c == u's' || c == u't';
        if (!isDateLetter && !(isTimeLetter && withTime)) {
            out->appendCharacter(c);
            ++i;
            continue;
        }
        uint64_t run = 1;
        while (i + run < length && units[i + run] == c)
            ++run;
        i += run;
        switch (c) {
        case u'd':
            if (run <= 2)
                appendNumber(*out, f.day, static_cast<int>(run));
            else if (run == 3)
                out->appendCString(localeText(ABDAY_1 + f.weekday, kCWeekdays[f.weekday][0]), kZStringEncodingUTF8);
            else
                out->appendCString(localeText(DAY_1 + f.weekday, kCWeekdays[f.weekday][1]), kZStringEncodingUTF8);
            break;
        case u'M':
            if (run <= 2)
                appendNumber(*out, f.month, static_cast<int>(run));
            else if (run == 3)
                out->appendCString(localeText(ABMON_1 + f.month - 1, kCMonths[f.month - 1][0]),
                                   kZStringEncodingUTF8);
            else
                out->appendCString(localeText(MON_1 + f.month - 1, kCMonths[f.month - 1][1]),
                                   kZStringEncodingUTF8);
            break;
        case u'y': {
            // y and yy: the last two digits; three or more: the whole year.
            const int64_t lastTwo = ((f.year % 100) + 100) % 100;
            if (run <= 2)
                appendNumber(*out, lastTwo, static_cast<int>(run));
            else
                appendNumber(*out, f.year, 4);
            break;
        }
        case u'g':
            // The Gregorian calendar has no era text in the C library's data.
            break;
        case u'h': {
            const int32_t hour12 = f.hour % 12 == 0 ? 12 : f.hour % 12;
            appendNumber(*out, hour12, run >= 2 ? 2 : 1);
            break;
        }
        case u'H':
            appendNumber(*out, f.hour, run >= 2 ? 2 : 1);
            break;
        case u'm':
            appendNumber(*out, f.minute, run >= 2 ? 2 : 1);
            break;
        case u's':
            appendNumber(*out, f.second, run >= 2 ? 2 : 1);
            break;
        case u't': {
            const char* designator = f.hour < 12 ? localeText(AM_STR, "AM") : localeText(PM_STR, "PM");
            ZRef<ZString> text = ZString::stringWithUTF8String(designator);
            if (text && text->length() > 0)
                out->appendCharacters(text->characters(), run >= 2 ? text->length() : 1);
            break;
        }
        default:
            break;
        }
    }
    return out;
}
