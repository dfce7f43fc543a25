// ZURL: an immutable parsed URL of the form
// scheme://[user[:password]@]host[:port]/path?query#fragment, and the
// conversions between query strings and dictionaries used by HTTP forms.
//
// Only the authority form with "//" is understood. The path is kept twice:
// percent-unescaped (path) for callers that want the resource's name, and in
// its escaped form (percentEncodedPath) for everything that writes the URL
// back out, so that an escaped "/", "?", "#" or space survives the round trip
// and nothing unescaped reaches an HTTP request line. Control characters
// (C0 and DEL) are refused in every component.
//
// Threads: immutable; a URL may be read from any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZDictionary;
class ZMutableDictionary;
class ZNumber;
class ZString;

class ZURL : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A new URL parsed from the text; null for a null text, a text without
    // ":", a scheme-specific part that does not start with "//" (logged as
    // "notimpl"), an IPv6 host without "]", a port that is not an integer
    // from 0 to 65535, or a control character anywhere (also one that the
    // path's escapes decode to).
    static ZRef<ZURL> URLWithString(const ZString* text);
    // A new URL holding the given parts as they are: no parsing, no default
    // port, no fragment. The path is the unescaped form; its escaped form is
    // made from it. Null when any part holds a control character.
    static ZRef<ZURL> URLWithComponents(const ZString* scheme, const ZString* host, ZNumber* port,
                                        const ZString* path, const ZString* query, const ZString* user,
                                        const ZString* password);
    // 80 for "http" and "ws", 443 for "https" and "wss", 5900 for "vnc", 22
    // for "ssh", 3389 for "rdp" (compared exactly); null for anything else.
    static ZRef<ZNumber> defaultPortForScheme(const ZString* scheme);

    // A new dictionary of the key=value pairs of the query, split at "&";
    // "+" and percent escapes are decoded, parts without "=" are skipped and
    // a later equal key wins. Empty for a null or empty query.
    static ZRef<ZMutableDictionary> dictionaryWithQueryString(const ZString* query);
    // The dictionary's string keys in its enumeration order, escaped, joined
    // by "&", each followed by "=" and its escaped value when the value is a
    // non-empty string. Empty for a null dictionary.
    static ZRef<ZString> queryStringWithDictionary(const ZDictionary* dictionary);

    // The fields, retained, or null.
    ZRef<ZString> scheme() const { return m_scheme; }
    ZRef<ZString> host() const { return m_host; }
    // The explicit port, else the scheme's default (parsed URLs only).
    ZRef<ZNumber> port() const { return m_port; }
    // The text named a port (or the components gave one), default or not.
    bool hasExplicitPort() const { return m_hasExplicitPort; }
    // Percent-unescaped; "" when a parsed URL has no path.
    ZRef<ZString> path() const { return m_path; }
    // The path as it is written in a URL: escapes kept, spaces and non-ASCII
    // characters escaped.
    ZRef<ZString> percentEncodedPath() const { return m_percentEncodedPath; }
    ZRef<ZString> query() const { return m_query; }
    ZRef<ZString> user() const { return m_user; }
    ZRef<ZString> password() const { return m_password; }
    ZRef<ZString> fragment() const { return m_fragment; }

    // The whole URL text, password included.
    ZRef<ZString> absoluteString() const;
    // Path (or "/" when there is none or it is empty), query and fragment.
    ZRef<ZString> resourceString() const;
    // The request target of an HTTP request line: the escaped path (or "/")
    // and the query; never a fragment, never a raw space or control
    // character.
    ZRef<ZString> requestTarget() const;
    // The query's dictionary merged with the fragment's (the fragment wins
    // for equal keys); null when the URL has neither.
    ZRef<ZMutableDictionary> parameters() const;

    // Equal: the other is a URL with the same absolute string.
    bool isEqual(const ZObject* other) const override;
    // The absolute string's hash, so that equal URLs hash alike.
    uint64_t hash() const override;
    // "<ZURL: " the absolute string with any password shown as "***", ">".
    ZRef<ZString> description() const override;
    // A new URL parsed from the absolute string.
    ZRef<ZObject> copy() const override;
    void* conformsTo(ZClassName name) override;

protected:
    ZURL() = default;
    ~ZURL() override;

private:
    enum ComposeOptions : uint32_t {
        kComposeAbsolute = 1,       // scheme, credentials, host and port
        kComposeMaskPassword = 2,   // "***" in place of the password
        kComposeOmitFragment = 4,
    };
    // Fills the fields of a fresh URL from the text; false when it is refused.
    bool parseString(const ZString* text);
    ZRef<ZString> composeString(uint32_t options) const;

    ZRef<ZString> m_scheme;
    ZRef<ZString> m_host;
    ZRef<ZNumber> m_port;
    bool m_hasExplicitPort = false;
    ZRef<ZString> m_query;
    ZRef<ZString> m_path;
    ZRef<ZString> m_percentEncodedPath;  // null exactly when m_path is null
    ZRef<ZString> m_user;
    ZRef<ZString> m_password;
    ZRef<ZString> m_fragment;
};
