#include "ArborFoundation/URL/ZURL.h"

#include <string>
#include <string_view>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

Z_DEFINE_CLASS_NAME(ZURL);

namespace {

using Units = std::u16string_view;

constexpr int64_t kMaxPort = 65535;

ZRef<ZString> stringOf(Units units) { return ZString::stringWithCharacters(units.data(), units.size()); }

Units unitsOf(const ZString* s) { return s ? Units(s->characters(), s->length()) : Units(); }

// C0 controls and DEL: a CR or LF in a URL would split the HTTP request line
// or header it is written into, and a NUL would cut it short.
bool isControl(ZChar c) { return c < 0x20 || c == 0x7F; }

bool hasControl(Units units) {
    for (ZChar c : units)
        if (isControl(c))
            return true;
    return false;
}
bool hasControl(const ZString* s) { return hasControl(unitsOf(s)); }

// Characters that never appear raw in URL text we write: a space would end
// the request target of an HTTP request line, and non-ASCII text is sent as
// its UTF-8 bytes.
bool needsEscapeInText(ZChar c) { return c == u' ' || c >= 0x80; }

// Characters of an unescaped path that would be read back differently if
// written raw: the escape sign, "+" (read as a space), and the starts of the
// query and the fragment.
bool needsEscapeInPath(ZChar c) { return needsEscapeInText(c) || c == u'%' || c == u'+' || c == u'?' || c == u'#'; }

// Escapes the runs of units that the predicate picks with the shared escaper
// (UTF-8 bytes as "%XX"), writing a space as "%20": the escaper's "+" would
// stand for a plus sign in a path. Null only when memory is short.
template <typename Predicate>
ZRef<ZString> escapeUnits(Units units, Predicate needsEscape) {
    std::u16string out;
    out.reserve(units.size());
    size_t i = 0;
    while (i < units.size()) {
        size_t start = i;
        while (i < units.size() && !needsEscape(units[i]))
            ++i;
        out.append(units.substr(start, i - start));
        start = i;
        while (i < units.size() && needsEscape(units[i]))
            ++i;
        if (i == start)
            continue;
        ZRef<ZString> run = stringOf(units.substr(start, i - start));
        ZRef<ZString> escaped = run ? run->stringByAddingPercentEscapes(kZStringEncodingUTF8) : nullptr;
        if (!escaped)
            return nullptr;
        // The escaper writes a "+" of the run as "%2B", so every "+" in its
        // output was a space.
        for (ZChar c : unitsOf(escaped.get())) {
            if (c == u'+')
                out.append(u"%20");
            else
                out.push_back(c);
        }
    }
    return ZString::stringWithCharacters(out.data(), out.size());
}

// The port text of an authority: a base-10 integer (white space and a sign
// allowed) from 0 to 65535.
ZRef<ZNumber> parsePort(Units text) {
    ZRef<ZString> s = stringOf(text);
    int64_t value = 0;
    if (!s || s->parseInteger(&value, 10).failed())
        return nullptr;
    if (value < 0 || value > kMaxPort)
        return nullptr;
    return ZNumber::numberWithInteger(value);
}

void appendUnits(std::u16string& out, const ZString* s) {
    if (s)
        out.append(unitsOf(s));
}

}  // namespace

ZURL::~ZURL() = default;

ZRef<ZURL> ZURL::URLWithString(const ZString* text) {
    if (!text)
        return nullptr;
    ZRef<ZURL> url(new ZURL);
    if (!url->parseString(text))
        return nullptr;
    return url;
}

ZRef<ZURL> ZURL::URLWithComponents(const ZString* scheme, const ZString* host, ZNumber* port, const ZString* path,
                                   const ZString* query, const ZString* user, const ZString* password) {
    if (hasControl(scheme) || hasControl(host) || hasControl(path) || hasControl(query) || hasControl(user) ||
        hasControl(password))
        return nullptr;
    ZRef<ZURL> url(new ZURL);
    // Immutable copies, so that a mutable argument changed later cannot
    // change the URL.
    auto keep = [](const ZString* s) { return s ? stringOf(unitsOf(s)) : nullptr; };
    url->m_scheme = keep(scheme);
    url->m_host = keep(host);
    url->m_port.reset(port);
    url->m_hasExplicitPort = port != nullptr;
    url->m_path = keep(path);
    url->m_query = keep(query);
    url->m_user = keep(user);
    url->m_password = keep(password);
    if (path) {
        url->m_percentEncodedPath = escapeUnits(unitsOf(path), needsEscapeInPath);
        if (!url->m_percentEncodedPath)
            return nullptr;
    }
    return url;
}

ZRef<ZNumber> ZURL::defaultPortForScheme(const ZString* scheme) {
    Units s = unitsOf(scheme);
    if (s == u"http" || s == u"ws")
        return ZNumber::numberWithInt(80);
    if (s == u"https" || s == u"wss")
        return ZNumber::numberWithInt(443);
    if (s == u"vnc")
        return ZNumber::numberWithInt(5900);
    if (s == u"ssh")
        return ZNumber::numberWithInt(22);
    if (s == u"rdp")
        return ZNumber::numberWithInt(3389);
    return nullptr;
}

bool ZURL::parseString(const ZString* text) {
    if (!text)
        return false;
    Units rest = unitsOf(text);
    if (hasControl(rest))
        return false;

    size_t colon = rest.find(u':');
    if (colon == Units::npos)
        return false;
    m_scheme = stringOf(rest.substr(0, colon));
    rest = rest.substr(colon + 1);

    // The fragment and the query end at the last "#" and "?".
    size_t hash = rest.rfind(u'#');
    if (hash != Units::npos) {
        m_fragment = stringOf(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    size_t question = rest.rfind(u'?');
    if (question != Units::npos) {
        m_query = stringOf(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }

    if (rest.empty() || rest[0] != u'/')
        return false;
    if (rest.substr(0, 2) != u"//") {
        ZLog("ZURL", this, kZLogDebug, "notimpl");
        return false;
    }
    rest = rest.substr(2);

    Units authority = rest;
    size_t slash = rest.find(u'/');
    if (slash != Units::npos) {
        authority = rest.substr(0, slash);
        Units rawPath = rest.substr(slash);
        ZRef<ZString> raw = stringOf(rawPath);
        m_path = raw ? raw->stringByReplacingPercentEscapes(kZStringEncodingUTF8) : nullptr;
        // Escapes must not smuggle in what the text itself may not hold.
        if (!m_path || hasControl(m_path.get()))
            return false;
        m_percentEncodedPath = escapeUnits(rawPath, needsEscapeInText);
    } else {
        m_path = ZString::string();
        m_percentEncodedPath = ZString::string();
    }
    if (!m_percentEncodedPath)
        return false;

    size_t at = authority.find(u'@');
    if (at != Units::npos) {
        Units credentials = authority.substr(0, at);
        authority = authority.substr(at + 1);
        size_t separator = credentials.find(u':');
        if (separator != Units::npos) {
            m_user = stringOf(credentials.substr(0, separator));
            m_password = stringOf(credentials.substr(separator + 1));
        } else {
            m_user = stringOf(credentials);
        }
    }

    if (authority.size() > 2 && authority[0] == u'[') {
        // An IPv6 literal keeps its brackets; its colons are not the port's.
        size_t close = authority.find(u']');
        if (close == Units::npos)
            return false;
        m_host = stringOf(authority.substr(0, close + 1));
        Units after = authority.substr(close + 1);
        if (!after.empty() && after[0] == u':') {
            m_port = parsePort(after.substr(1));
            if (!m_port)
                return false;
            m_hasExplicitPort = true;
        } else {
            m_port = defaultPortForScheme(m_scheme.get());
        }
    } else {
        size_t portColon = authority.rfind(u':');
        if (portColon == Units::npos) {
            m_host = stringOf(authority);
            m_port = defaultPortForScheme(m_scheme.get());
        } else {
            m_host = stringOf(authority.substr(0, portColon));
            m_port = parsePort(authority.substr(portColon + 1));
            if (!m_port)
                return false;
            m_hasExplicitPort = true;
        }
    }
    return m_scheme && m_host;
}

ZRef<ZString> ZURL::composeString(uint32_t options) const {
    std::u16string out;
    if (options & kComposeAbsolute) {
        appendUnits(out, m_scheme.get());
        out.append(u"://");
        if (m_user) {
            appendUnits(out, m_user.get());
            if (m_password) {
                out.push_back(u':');
                if (options & kComposeMaskPassword)
                    out.append(u"***");
                else
                    appendUnits(out, m_password.get());
            }
            out.push_back(u'@');
        }
        appendUnits(out, m_host.get());
        if (m_port) {
            ZRef<ZNumber> defaultPort = defaultPortForScheme(m_scheme.get());
            if (!defaultPort || !defaultPort->isEqual(m_port.get())) {
                ZRef<ZString> port = ZString::stringWithFormat(":%d", m_port->intValue());
                appendUnits(out, port.get());
            }
        }
    }
    // A request target always starts with "/"; an absolute URL keeps an
    // empty path empty.
    bool hasPath = m_percentEncodedPath && m_percentEncodedPath->length() > 0;
    if (hasPath)
        appendUnits(out, m_percentEncodedPath.get());
    else if (!(options & kComposeAbsolute))
        out.push_back(u'/');
    if (m_query && m_query->length() > 0) {
        ZRef<ZString> query = escapeUnits(unitsOf(m_query.get()), needsEscapeInText);
        if (!query)
            return nullptr;
        out.push_back(u'?');
        appendUnits(out, query.get());
    }
    if (!(options & kComposeOmitFragment) && m_fragment && m_fragment->length() > 0) {
        ZRef<ZString> fragment = escapeUnits(unitsOf(m_fragment.get()), needsEscapeInText);
        if (!fragment)
            return nullptr;
        out.push_back(u'#');
        appendUnits(out, fragment.get());
    }
    return ZString::stringWithCharacters(out.data(), out.size());
}

ZRef<ZString> ZURL::absoluteString() const { return composeString(kComposeAbsolute); }

ZRef<ZString> ZURL::resourceString() const { return composeString(0); }

ZRef<ZString> ZURL::requestTarget() const { return composeString(kComposeOmitFragment); }

ZRef<ZMutableDictionary> ZURL::dictionaryWithQueryString(const ZString* query) {
    ZRef<ZMutableDictionary> dictionary = ZMutableDictionary::dictionary();
    if (!dictionary || !query || query->length() == 0)
        return dictionary;
    ZRef<ZString> plus = ZString::constant("+");
    ZRef<ZString> space = ZString::constant(" ");
    auto decode = [&](Units units) -> ZRef<ZString> {
        ZRef<ZString> s = stringOf(units);
        if (s)
            s = s->stringByReplacingOccurrences(plus.get(), space.get());
        return s ? s->stringByReplacingPercentEscapes(kZStringEncodingUTF8) : nullptr;
    };
    Units rest = unitsOf(query);
    for (;;) {
        size_t amp = rest.find(u'&');
        Units part = rest.substr(0, amp);
        size_t equals = part.find(u'=');
        if (equals != Units::npos) {
            ZRef<ZString> key = decode(part.substr(0, equals));
            ZRef<ZString> value = decode(part.substr(equals + 1));
            if (!key || !value)
                return nullptr;
            if (dictionary->setObjectForKey(value.get(), key.get()).failed())
                return nullptr;
        }
        if (amp == Units::npos)
            break;
        rest = rest.substr(amp + 1);
    }
    return dictionary;
}

ZRef<ZString> ZURL::queryStringWithDictionary(const ZDictionary* dictionary) {
    std::u16string out;
    if (dictionary) {
        ZDictionaryIterator keys(dictionary, /*keys=*/true);
        ZRef<ZObject> value;
        while (ZRef<ZObject> keyObject = keys.nextPair(value)) {
            ZString* key = ZConformsTo<ZString>(keyObject);
            if (!key)
                continue;
            ZRef<ZString> escapedKey = key->stringByAddingPercentEscapes(kZStringEncodingUTF8);
            if (!escapedKey)
                return nullptr;
            if (!out.empty())
                out.push_back(u'&');
            appendUnits(out, escapedKey.get());
            if (ZString* text = ZConformsTo<ZString>(value)) {
                ZRef<ZString> escapedValue = text->stringByAddingPercentEscapes(kZStringEncodingUTF8);
                if (!escapedValue)
                    return nullptr;
                if (escapedValue->length() > 0) {
                    out.push_back(u'=');
                    appendUnits(out, escapedValue.get());
                }
            }
        }
    }
    return ZString::stringWithCharacters(out.data(), out.size());
}

ZRef<ZMutableDictionary> ZURL::parameters() const {
    ZRef<ZMutableDictionary> query = m_query ? dictionaryWithQueryString(m_query.get()) : nullptr;
    ZRef<ZMutableDictionary> fragment = m_fragment ? dictionaryWithQueryString(m_fragment.get()) : nullptr;
    if (!query || !fragment)
        return query ? query : fragment;
    ZRef<ZMutableDictionary> merged = ZMutableDictionary::dictionary();
    if (!merged || merged->addEntriesFromDictionary(query.get()).failed() ||
        merged->addEntriesFromDictionary(fragment.get()).failed())
        return nullptr;
    return merged;
}

bool ZURL::isEqual(const ZObject* other) const {
    // The argument is borrowed for the call; no reference is taken, so an
    // argument that nobody holds yet is not destroyed here.
    ZURL* url = ZConformsTo<ZURL>(const_cast<ZObject*>(other));
    if (!url)
        return false;
    return ZStringsEqual(absoluteString().get(), url->absoluteString().get());
}

uint64_t ZURL::hash() const {
    ZRef<ZString> text = absoluteString();
    return text ? text->hash() : 0;
}

ZRef<ZString> ZURL::description() const {
    ZRef<ZString> text = composeString(kComposeAbsolute | kComposeMaskPassword);
    return ZString::stringWithFormat("<ZURL: %N>", text.get());
}

ZRef<ZObject> ZURL::copy() const {
    ZRef<ZString> text = absoluteString();
    ZRef<ZURL> url = URLWithString(text.get());
    // The text leaves a default port out; the copy still names it.
    if (url)
        url->m_hasExplicitPort = m_hasExplicitPort;
    return url;
}

void* ZURL::conformsTo(ZClassName name) { return ZConformsToChain<ZURL, ZObject>(this, name); }
