// ZHTTPCookieManager: the process's cookie store. It keeps the cookies that
// responses set, one entry per name, domain and path, and chooses the
// cookies for each request by RFC 6265's rules: domain (host-only cookies
// go to their host alone, others also to its subdomains), path, Secure, and
// expiry. Nothing is written to disk.
//
// A peer cannot grow the store without bound: it holds at most
// kMaxCookiesPerDomain cookies per domain and kMaxCookies in all, dropping
// the oldest first.
//
// Any thread: one lock, held for the whole of every operation.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/HTTPProto/ZHTTPClock.h"

class ZArray;
class ZHTTPCookie;
class ZMutableArray;
class ZString;
class ZURL;

class ZHTTPCookieManager : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr size_t kMaxCookiesPerDomain = 50;
    static constexpr size_t kMaxCookies = 3000;

    // The process's store, from the class registry.
    static ZRef<ZHTTPCookieManager> sharedManager();
    // A new, empty store (the registry's creator; also for tests).
    static ZRef<ZHTTPCookieManager> manager();
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    // Stores the cookie, one entry per pair: an entry with the same name,
    // domain, host-only flag and path is replaced (its creation time kept),
    // and an expired cookie only removes such an entry.
    void addCookie(ZHTTPCookie* cookie);
    // Parses the Set-Cookie value of a response to the URL (several fields
    // joined with ", " allowed) and stores its cookies. A Secure cookie from
    // a URL that is not https is refused.
    void setCookiesFromHeaderValue(const ZString* setCookieValue, const ZURL* url);

    // The unexpired cookies for a request to the host and path, longest path
    // first, then oldest first.
    ZRef<ZMutableArray> cookiesForRequest(const ZString* host, const ZString* path, bool isSecure);
    // Their pairs as one Cookie field value ("a=1; b=2"), or null when none.
    ZRef<ZString> cookieHeaderValueForRequest(const ZString* host, const ZString* path, bool isSecure);
    // The same for a URL (secure when its scheme is https or wss).
    ZRef<ZString> cookieHeaderValueForURL(const ZURL* url);
    // The first of cookiesForRequest, or null.
    ZRef<ZHTTPCookie> cookieForDomainAndPath(const ZString* host, const ZString* path, bool isSecure);
    // Every stored cookie (expired ones that were not yet dropped included).
    ZRef<ZArray> cookies();
    void removeAllCookies();

    // Replaces the clock (seconds since the reference date; the wall clock
    // by default); null restores it.
    void setClock(ZHTTPClock clock);

protected:
    ZHTTPCookieManager();
    ~ZHTTPCookieManager() override;

private:
    double nowLocked() const;
    void addSingleLocked(ZHTTPCookie* cookie, double now, std::vector<ZRef<ZHTTPCookie>>& dropped);
    void dropExpiredLocked(double now, std::vector<ZRef<ZHTTPCookie>>& dropped);

    std::mutex m_lock;                         // guards the fields below
    std::vector<ZRef<ZHTTPCookie>> m_cookies;  // in the order stored
    ZHTTPClock m_clock = nullptr;
};
