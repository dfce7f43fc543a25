#include "ArborModules/HTTPProto/ZHTTPCookie.h"

#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/HTTPProto/ZHTTPText.h"
#include "ArborModules/HTTPProto/ZPublicSuffixList.h"

Z_DEFINE_CLASS_NAME(ZHTTPCookie);

namespace {

constexpr char kLogTag[] = "ZHTTPCookie";
constexpr const char* kMonthNames[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr const char* kWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthTitles[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

using Units = std::u16string;
using UnitsView = std::u16string_view;

UnitsView viewOf(const ZString* s) {
    return s ? UnitsView(s->characters(), static_cast<size_t>(s->length())) : UnitsView();
}

ZRef<ZString> stringOf(UnitsView units) { return ZString::stringWithCharacters(units.data(), units.size()); }

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

UnitsView trim(UnitsView s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

Units lowerASCII(UnitsView s) {
    Units out(s);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + (u'a' - u'A'));
    return out;
}

std::vector<UnitsView> split(UnitsView s, char16_t separator) {
    std::vector<UnitsView> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(separator, start);
        if (at == UnitsView::npos) {
            pieces.push_back(s.substr(start));
            return pieces;
        }
        pieces.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

// The host as cookies compare it: lower case, without a trailing dot.
Units canonicalHost(const ZString* host) {
    Units h = lowerASCII(trim(viewOf(host)));
    if (!h.empty() && h.back() == u'.')
        h.pop_back();
    return h;
}

bool isIPAddress(UnitsView host) {
    if (host.find(u':') != UnitsView::npos || host.find(u'[') != UnitsView::npos)
        return true;
    // A dotted name whose last label is all digits is an IPv4 address.
    const size_t dot = host.rfind(u'.');
    UnitsView last = dot == UnitsView::npos ? host : host.substr(dot + 1);
    if (last.empty())
        return false;
    for (char16_t c : last)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

bool domainMatchesUnits(UnitsView host, UnitsView domain) {
    if (domain.empty())
        return false;
    if (host == domain)
        return true;
    // A subdomain: the domain ends the host, right after a dot, and the host
    // is a name rather than an address.
    if (host.size() <= domain.size() || host.substr(host.size() - domain.size()) != domain)
        return false;
    return host[host.size() - domain.size() - 1] == u'.' && !isIPAddress(host);
}

bool pathMatchesUnits(UnitsView requestPath, UnitsView cookiePath) {
    if (requestPath == cookiePath)
        return true;
    if (cookiePath.empty() || requestPath.size() < cookiePath.size() ||
        requestPath.substr(0, cookiePath.size()) != cookiePath)
        return false;
    return cookiePath.back() == u'/' || requestPath[cookiePath.size()] == u'/';
}

Units defaultPathUnits(UnitsView requestPath) {
    if (requestPath.empty() || requestPath.front() != u'/')
        return u"/";
    const size_t slash = requestPath.rfind(u'/');
    if (slash == 0)
        return u"/";
    return Units(requestPath.substr(0, slash));
}

bool isSafeCookieText(UnitsView s) {
    for (char16_t c : s)
        if (c == u'\r' || c == u'\n' || c == 0 || c == u';')
            return false;
    return true;
}

// Cookie-date delimiters of RFC 6265 section 5.1.1.
bool isDateDelimiter(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u == 0x09 || (u >= 0x20 && u <= 0x2F) || (u >= 0x3B && u <= 0x40) || (u >= 0x5B && u <= 0x60) ||
           (u >= 0x7B && u <= 0x7E);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads 1 to maxDigits digits at the start of text; the digits must be
// followed by the end or a non-digit. Answers the count read (0: no match).
size_t readDigits(std::string_view text, size_t minDigits, size_t maxDigits, int* value) {
    size_t n = 0;
    int v = 0;
    while (n < text.size() && isDigit(text[n])) {
        if (n == maxDigits)
            return 0;
        v = v * 10 + (text[n] - '0');
        ++n;
    }
    if (n < minDigits)
        return 0;
    *value = v;
    return n;
}

bool parseTime(std::string_view token, int* hour, int* minute, int* second) {
    size_t at = readDigits(token, 1, 2, hour);
    if (at == 0 || at >= token.size() || token[at] != ':')
        return false;
    token.remove_prefix(at + 1);
    at = readDigits(token, 1, 2, minute);
    if (at == 0 || at >= token.size() || token[at] != ':')
        return false;
    token.remove_prefix(at + 1);
    return readDigits(token, 1, 2, second) != 0;
}

}  // namespace

ZHTTPCookie::ZHTTPCookie()
    : m_values(ZMutableDictionary::dictionary()), m_creationTime(ZDate::timeIntervalSinceReferenceDate()) {}

ZHTTPCookie::~ZHTTPCookie() = default;

ZRef<ZHTTPCookie> ZHTTPCookie::init() { return ZRef<ZHTTPCookie>(new ZHTTPCookie); }

void* ZHTTPCookie::conformsTo(ZClassName name) { return ZConformsToChain<ZHTTPCookie, ZObject>(this, name); }

ZRef<ZMutableDictionary> ZHTTPCookie::values() const { return m_values; }

void ZHTTPCookie::setValue(const ZString* name, const ZString* value) {
    if (!name || !value)
        return;
    // Both checked above: fails only when memory is short.
    (void)m_values->setObjectForKey(const_cast<ZString*>(value), const_cast<ZString*>(name));
}

ZRef<ZString> ZHTTPCookie::domain() const { return m_domain; }

void ZHTTPCookie::setDomain(const ZString* domain) {
    if (!domain) {
        m_domain = nullptr;
        return;
    }
    UnitsView d = trim(viewOf(domain));
    if (!d.empty() && d.front() == u'.')
        d.remove_prefix(1);
    m_domain = stringOf(lowerASCII(d));
}

ZRef<ZString> ZHTTPCookie::path() const { return m_path; }

void ZHTTPCookie::setPath(const ZString* path) { m_path.reset(const_cast<ZString*>(path)); }

void ZHTTPCookie::setMaxAge(int32_t seconds) {
    m_maxAge = seconds;
    m_hasMaxAge = true;
}

ZRef<ZDate> ZHTTPCookie::expires() const { return m_expires; }

void ZHTTPCookie::setExpires(ZDate* date) { m_expires.reset(date); }

ZRef<ZDate> ZHTTPCookie::dateWithCookieDateString(const ZString* text) {
    const char* utf8 = text ? text->UTF8String() : nullptr;
    if (!utf8)
        return nullptr;
    const std::string_view date(utf8);
    bool hasTime = false, hasDay = false, hasMonth = false, hasYear = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    size_t i = 0;
    while (i < date.size()) {
        while (i < date.size() && isDateDelimiter(date[i]))
            ++i;
        size_t end = i;
        while (end < date.size() && !isDateDelimiter(date[end]))
            ++end;
        const std::string_view token = date.substr(i, end - i);
        i = end;
        if (token.empty())
            continue;
        int value = 0;
        if (!hasTime && parseTime(token, &hour, &minute, &second)) {
            hasTime = true;
        } else if (!hasDay && readDigits(token, 1, 2, &value)) {
            hasDay = true;
            day = value;
        } else if (!hasMonth && token.size() >= 3) {
            std::string prefix(token.substr(0, 3));
            for (char& c : prefix)
                c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
            for (int m = 0; m < 12; ++m) {
                if (prefix == kMonthNames[m]) {
                    hasMonth = true;
                    month = m + 1;
                    break;
                }
            }
            if (!hasMonth && !hasYear && readDigits(token, 2, 4, &value)) {
                hasYear = true;
                year = value;
            }
        } else if (!hasYear && readDigits(token, 2, 4, &value)) {
            hasYear = true;
            year = value;
        }
    }
    if (!hasTime || !hasDay || !hasMonth || !hasYear)
        return nullptr;
    if (year >= 70 && year <= 99)
        year += 1900;
    else if (year >= 0 && year <= 69)
        year += 2000;
    if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59)
        return nullptr;
    // Null as well for a day the month does not have.
    return ZDate::dateWithComponents(day, month, year, hour, minute, second, /*isUTC=*/true);
}

ZRef<ZHTTPCookie> ZHTTPCookie::cookieWithHeader(const ZString* setCookieValue, const ZString* requestHost,
                                                const ZString* requestPath) {
    if (!setCookieValue)
        return nullptr;
    const Units host = canonicalHost(requestHost);
    if (host.empty())
        return nullptr;
    const std::vector<UnitsView> pieces = split(viewOf(setCookieValue), u';');
    ZRef<ZHTTPCookie> cookie = init();

    // The pairs. A "," starts a new pair only when a name and "=" follow
    // it, so that a comma inside a value stays part of it.
    std::vector<std::pair<Units, Units>> pairs;
    for (UnitsView element : split(pieces[0], u',')) {
        const size_t equals = element.find(u'=');
        const UnitsView name = equals == UnitsView::npos ? UnitsView() : trim(element.substr(0, equals));
        if (name.empty()) {
            if (pairs.empty())
                return nullptr;
            pairs.back().second.push_back(u',');
            pairs.back().second.append(element);
            continue;
        }
        pairs.emplace_back(Units(name), Units(element.substr(equals + 1)));
    }
    for (auto& [name, value] : pairs) {
        value = Units(trim(value));
        if (name.empty() || name.size() + value.size() > kMaxPairLength)
            return nullptr;
        ZRef<ZString> nameText = stringOf(name);
        ZRef<ZString> valueText = stringOf(value);
        cookie->setValue(nameText.get(), valueText.get());
    }

    // The attributes.
    bool hasDomain = false;
    Units domainAttribute;
    ZRef<ZString> pathAttribute;
    for (size_t i = 1; i < pieces.size(); ++i) {
        const UnitsView piece = trim(pieces[i]);
        if (piece.empty())
            continue;
        const size_t equals = piece.find(u'=');
        const Units name = lowerASCII(trim(piece.substr(0, equals)));
        const UnitsView value = equals == UnitsView::npos ? UnitsView() : trim(piece.substr(equals + 1));
        ZRef<ZString> valueText = stringOf(value);
        if (name == u"secure") {
            cookie->m_isSecure = true;
        } else if (name == u"httponly") {
            cookie->m_isHTTPOnly = true;
        } else if (name == u"expires") {
            if (ZRef<ZDate> date = dateWithCookieDateString(valueText.get()))
                cookie->m_expires = std::move(date);
            else
                ZLog(kLogTag, nullptr, kZLogDebug, "ignoring cookie %N", stringOf(piece).get());
        } else if (name == u"max-age") {
            int64_t seconds = 0;
            ZResult parsed = ZHTTPParseDecimal(valueText.get(), &seconds);
            const bool startsRight = !value.empty() && (value.front() == u'-' || (value.front() >= u'0' && value.front() <= u'9'));
            if (startsRight && parsed == kZErrOverflow)
                cookie->setMaxAge(value.front() == u'-' ? INT32_MIN : INT32_MAX);
            else if (startsRight && parsed.ok())
                cookie->setMaxAge(seconds < INT32_MIN ? INT32_MIN : seconds > INT32_MAX ? INT32_MAX : static_cast<int32_t>(seconds));
            else
                ZLog(kLogTag, nullptr, kZLogDebug, "ignoring cookie %N", stringOf(piece).get());
        } else if (name == u"domain") {
            if (!value.empty()) {
                hasDomain = true;
                domainAttribute = lowerASCII(value);
            }
        } else if (name == u"path") {
            pathAttribute = !value.empty() && value.front() == u'/' ? valueText : nullptr;
        } else {
            ZLog(kLogTag, nullptr, kZLogDebug, "ignoring cookie %N", stringOf(piece).get());
        }
    }

    // The domain: a Domain attribute must name the host itself or a domain
    // above it, and never a public suffix, or any site could set cookies for
    // every other site under that suffix.
    if (hasDomain && !domainAttribute.empty() && domainAttribute.front() == u'.')
        domainAttribute.erase(0, 1);
    if (hasDomain && !domainAttribute.empty()) {
        ZRef<ZString> domainText = stringOf(domainAttribute);
        if (ZPublicSuffixList::sharedList()->isPublicSuffix(domainText.get())) {
            if (domainAttribute != host) {
                ZLog(kLogTag, nullptr, kZLogDebug, "refusing cookie for public suffix %N", domainText.get());
                return nullptr;
            }
            cookie->m_isHostOnly = true;
        } else if (!domainMatchesUnits(host, domainAttribute)) {
            ZLog(kLogTag, nullptr, kZLogDebug, "refusing cookie for foreign domain %N", domainText.get());
            return nullptr;
        } else {
            cookie->m_isHostOnly = false;
        }
        cookie->m_domain = stringOf(domainAttribute);
    } else {
        cookie->m_isHostOnly = true;
        cookie->m_domain = stringOf(host);
    }
    cookie->m_path = pathAttribute ? pathAttribute : stringOf(defaultPathUnits(viewOf(requestPath)));
    return cookie;
}

ZRef<ZMutableArray> ZHTTPCookie::cookiesWithHeader(const ZString* setCookieValues, const ZString* requestHost,
                                                   const ZString* requestPath) {
    ZRef<ZMutableArray> cookies = ZMutableArray::array();
    const UnitsView all = viewOf(setCookieValues);
    size_t start = 0;
    for (size_t i = 0; i <= all.size(); ++i) {
        bool isSplit = i == all.size();
        if (!isSplit && all[i] == u',') {
            // A new cookie starts here when a name and "=" follow before any
            // ";" or ",": an Expires date ("Wed, 09 Jun 2021") or a comma in
            // a value does not.
            UnitsView rest = all.substr(i + 1);
            while (!rest.empty() && isBlank(rest.front()))
                rest.remove_prefix(1);
            const size_t stop = rest.find_first_of(u"=;,");
            isSplit = stop != UnitsView::npos && stop > 0 && rest[stop] == u'=' &&
                      rest.substr(0, stop).find_first_of(u" \t") == UnitsView::npos;
        }
        if (!isSplit)
            continue;
        ZRef<ZString> one = stringOf(trim(all.substr(start, i - start)));
        if (one && one->length() > 0) {
            if (ZRef<ZHTTPCookie> cookie = cookieWithHeader(one.get(), requestHost, requestPath))
                (void)cookies->addObject(cookie.get());  // fails only when memory is short
        }
        start = i + 1;
    }
    return cookies;
}

bool ZHTTPCookie::domainMatches(const ZString* host, const ZString* domain) {
    return domainMatchesUnits(viewOf(host), viewOf(domain));
}

bool ZHTTPCookie::pathMatches(const ZString* requestPath, const ZString* cookiePath) {
    return pathMatchesUnits(viewOf(requestPath), viewOf(cookiePath));
}

ZRef<ZString> ZHTTPCookie::defaultPathForRequestPath(const ZString* requestPath) {
    return stringOf(defaultPathUnits(viewOf(requestPath)));
}

bool ZHTTPCookie::isExpiredAt(double now) const {
    if (m_hasMaxAge)
        return m_maxAge <= 0 || now >= m_creationTime + static_cast<double>(m_maxAge);
    if (m_expires)
        return now >= m_expires->intervalSinceReferenceDate();
    return false;
}

bool ZHTTPCookie::matchesRequest(const ZString* host, const ZString* path, bool isSecure) const {
    if (m_isSecure && !isSecure)
        return false;
    const Units h = canonicalHost(host);
    const UnitsView domain = viewOf(m_domain.get());
    if (m_isHostOnly ? h != domain : !domainMatchesUnits(h, domain))
        return false;
    UnitsView requestPath = viewOf(path);
    if (requestPath.empty())
        requestPath = u"/";
    UnitsView cookiePath = viewOf(m_path.get());
    if (cookiePath.empty())
        cookiePath = u"/";
    return pathMatchesUnits(requestPath, cookiePath);
}

ZRef<ZString> ZHTTPCookie::cookieHeaderValue() const {
    ZRef<ZMutableString> text = ZMutableString::string();
    ZDictionaryIterator pairs(m_values.get(), /*keys=*/true);
    ZRef<ZObject> valueObject;
    while (ZRef<ZObject> key = pairs.nextPair(valueObject)) {
        ZString* name = ZConformsTo<ZString>(key);
        ZString* value = ZConformsTo<ZString>(valueObject);
        // A text that could end the field or the pair is never sent.
        if (!name || !isSafeCookieText(viewOf(name)) || (value && !isSafeCookieText(viewOf(value))))
            continue;
        if (text->length() > 0)
            text->appendCharacters(u"; ", 2);
        text->appendString(name);
        if (value) {
            text->appendCharacter(u'=');
            text->appendString(value);
        }
    }
    return text;
}

ZRef<ZString> ZHTTPCookie::headerValue() const {
    ZRef<ZMutableString> text = ZMutableString::string();
    ZDictionaryIterator pairs(m_values.get(), /*keys=*/true);
    ZRef<ZObject> valueObject;
    while (ZRef<ZObject> key = pairs.nextPair(valueObject)) {
        ZString* name = ZConformsTo<ZString>(key);
        ZString* value = ZConformsTo<ZString>(valueObject);
        if (!name || !isSafeCookieText(viewOf(name)) || (value && !isSafeCookieText(viewOf(value))))
            continue;
        if (text->length() > 0)
            text->appendCharacter(u',');
        text->appendString(name);
        text->appendCharacter(u'=');
        text->appendString(value);
    }
    if (m_domain)
        text->appendFormat("; Domain=\"%N\"", m_domain.get());
    if (m_hasMaxAge && m_maxAge > 0)
        text->appendFormat("; Max-Age=%d", m_maxAge);
    int32_t day, month, year, hour, minute, second, weekday;
    if (m_expires && m_expires->getComponents(/*isUTC=*/true, &day, &month, &year, &hour, &minute, &second, &weekday).ok() &&
        month >= 1 && month <= 12 && weekday >= 0 && weekday <= 6) {
        text->appendFormat("; Expires=%s, %02d-%s-%02d %02d:%02d:%02d GMT", kWeekdayNames[weekday], day,
                           kMonthTitles[month - 1], year, hour, minute, second);
    }
    if (m_path)
        text->appendFormat("; Path=%N", m_path.get());
    text->appendCharacters(u"; Version=\"1\"", 13);
    if (m_isSecure)
        text->appendCharacters(u"; Secure", 8);
    if (m_isHTTPOnly)
        text->appendCharacters(u"; HttpOnly", 10);
    return text;
}

ZRef<ZString> ZHTTPCookie::description() const {
    ZRef<ZMutableString> text = ZMutableString::stringWithUTF8String("<ZHTTPCookie:");
    if (m_domain)
        text->appendFormat(" domain: %N", m_domain.get());
    if (m_path)
        text->appendFormat(" path: %N", m_path.get());
    if (m_hasMaxAge && m_maxAge >= 0)
        text->appendFormat(" maxage: %d", m_maxAge);
    if (m_expires)
        text->appendFormat(" expire: %N", m_expires.get());
    // Names only: cookie values are credentials and stay out of logs.
    ZRef<ZMutableArray> names = m_values->allKeys();
    ZRef<ZString> joined = names ? names->componentsJoinedByString(ZString::constant(", ").get()) : nullptr;
    text->appendFormat(" cookies: {%N}", joined.get());
    if (m_isSecure)
        text->appendCharacters(u" secure ", 8);
    if (m_isHTTPOnly)
        text->appendCharacters(u" httpOnly ", 10);
    text->appendCharacter(u'>');
    return text;
}

ZRef<ZHTTPCookie> ZHTTPCookie::cookieWithSinglePair(const ZString* name, const ZString* value) const {
    ZRef<ZHTTPCookie> copy = init();
    copy->setValue(name, value);
    copy->m_domain = m_domain;
    copy->m_path = m_path;
    copy->m_maxAge = m_maxAge;
    copy->m_hasMaxAge = m_hasMaxAge;
    copy->m_expires = m_expires;
    copy->m_isHostOnly = m_isHostOnly;
    copy->m_isSecure = m_isSecure;
    copy->m_isHTTPOnly = m_isHTTPOnly;
    copy->m_creationTime = m_creationTime;
    return copy;
}
