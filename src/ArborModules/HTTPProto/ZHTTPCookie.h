// ZHTTPCookie: a cookie set by a response's Set-Cookie field, following RFC
// 6265: its name and value pairs (one Set-Cookie value may carry several,
// separated by ","), the domain and path it is sent to, its expiry, and the
// Secure and HttpOnly flags.
//
// Names and values are kept and sent back exactly as the server wrote them
// (only white space around them is removed).
//
// No lock: a cookie is complete before it is added to the cookie manager.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZDate;
class ZMutableArray;
class ZMutableDictionary;
class ZString;

class ZHTTPCookie : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The most bytes of one name and value together.
    static constexpr uint64_t kMaxPairLength = 4096;

    // Empty values, no domain, path or expiry, no max-age, flags clear.
    static ZRef<ZHTTPCookie> init();
    // A new cookie from one Set-Cookie value received for a request to the
    // host and path (a null path counts as "/"). Null when the value has no
    // name=value pair, an empty name or an overlong pair; when its Domain is
    // a public suffix other than the host itself; or when the host is not
    // within its Domain.
    static ZRef<ZHTTPCookie> cookieWithHeader(const ZString* setCookieValue, const ZString* requestHost,
                                              const ZString* requestPath = nullptr);
    // The cookies of a value in which several Set-Cookie fields were joined
    // with ", " (the header joins repeated fields that way). Commas inside an
    // Expires date or a value do not split it. Values that yield no cookie
    // are skipped.
    static ZRef<ZMutableArray> cookiesWithHeader(const ZString* setCookieValues, const ZString* requestHost,
                                                 const ZString* requestPath = nullptr);
    // Parses a cookie date (RFC 6265 section 5.1.1: "Wed, 09 Jun 2021
    // 10:18:14 GMT", "Wed, 09-Jun-2021 10:18:14 GMT", two-digit years...);
    // null when it names no valid date.
    static ZRef<ZDate> dateWithCookieDateString(const ZString* text);

    // "<ZHTTPCookie: domain: ... path: ... cookies: {names} secure httpOnly>";
    // values are not shown.
    ZRef<ZString> description() const override;
    void* conformsTo(ZClassName name) override;

    // The live name -> value pairs.
    ZRef<ZMutableDictionary> values() const;
    void setValue(const ZString* name, const ZString* value);
    // The lower-case domain without a leading dot.
    ZRef<ZString> domain() const;
    void setDomain(const ZString* domain);
    // Sent only to the domain itself (no Domain attribute), not to its
    // subdomains.
    bool isHostOnly() const { return m_isHostOnly; }
    void setHostOnly(bool isHostOnly) { m_isHostOnly = isHostOnly; }
    ZRef<ZString> path() const;
    void setPath(const ZString* path);
    // -1 when the cookie has no Max-Age.
    int32_t maxAge() const { return m_hasMaxAge ? m_maxAge : -1; }
    bool hasMaxAge() const { return m_hasMaxAge; }
    void setMaxAge(int32_t seconds);
    ZRef<ZDate> expires() const;
    void setExpires(ZDate* date);
    bool isSecure() const { return m_isSecure; }
    void setSecure(bool isSecure) { m_isSecure = isSecure; }
    bool isHTTPOnly() const { return m_isHTTPOnly; }
    void setHTTPOnly(bool isHTTPOnly) { m_isHTTPOnly = isHTTPOnly; }

    // When the cookie was received, in seconds since the reference date (the
    // cookie manager stamps it when storing).
    double creationTime() const { return m_creationTime; }
    void setCreationTime(double seconds) { m_creationTime = seconds; }
    // True when the cookie's Max-Age (counted from its creation) or else its
    // Expires lies at or before now (seconds since the reference date).
    bool isExpiredAt(double now) const;
    // True when the cookie goes with a request to the host and path: the
    // host is the domain (or, unless host-only, a subdomain of it, never an
    // IP address), the path lies within the cookie's path, and a Secure
    // cookie goes only over a secure connection.
    bool matchesRequest(const ZString* host, const ZString* path, bool isSecure) const;

    // The pairs for a Cookie request field: "name=value", joined by "; ".
    ZRef<ZString> cookieHeaderValue() const;
    // The cookie in Set-Cookie style with its attributes.
    ZRef<ZString> headerValue() const;

    // RFC 6265 domain matching of a lower-case host against a lower-case
    // domain.
    static bool domainMatches(const ZString* host, const ZString* domain);
    // RFC 6265 path matching of a request path against a cookie path.
    static bool pathMatches(const ZString* requestPath, const ZString* cookiePath);
    // The default path of a request path (its directory).
    static ZRef<ZString> defaultPathForRequestPath(const ZString* requestPath);

    // A copy with the same attributes and only one pair.
    ZRef<ZHTTPCookie> cookieWithSinglePair(const ZString* name, const ZString* value) const;

protected:
    ZHTTPCookie();
    ~ZHTTPCookie() override;

private:
    ZRef<ZMutableDictionary> m_values;  // ZString name -> ZString value
    ZRef<ZString> m_domain;
    ZRef<ZString> m_path;
    int32_t m_maxAge = -1;
    bool m_hasMaxAge = false;
    ZRef<ZDate> m_expires;
    bool m_isHostOnly = false;
    bool m_isSecure = false;
    bool m_isHTTPOnly = false;
    double m_creationTime;
};
