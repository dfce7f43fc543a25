#include "ArborModules/HTTPProto/ZHTTPCookieManager.h"

#include <algorithm>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/ZHTTPCookie.h"
#include "ArborModules/HTTPProto/ZHTTPText.h"

Z_DEFINE_CLASS_NAME(ZHTTPCookieManager);
Z_REGISTER_CLASS(ZHTTPCookieManager, &ZHTTPCookieManager::create);

namespace {

// The one name of a single-pair cookie.
ZRef<ZString> onlyName(const ZHTTPCookie* cookie) {
    ZRef<ZMutableArray> names = cookie->values()->allKeys();
    return names && names->count() == 1 ? ZRef<ZString>(ZConformsTo<ZString>(names->objectAtIndexUnretained(0)))
                                        : nullptr;
}

// The cheap comparisons go first: the name needs a new array of the stored
// cookie's keys, and every stored cookie is compared on every add.
bool sameSlot(const ZHTTPCookie* a, const ZHTTPCookie* b, const ZString* name) {
    if (a->isHostOnly() != b->isHostOnly() || !ZStringsEqual(a->domain().get(), b->domain().get()) ||
        !ZStringsEqual(a->path().get(), b->path().get()))
        return false;
    ZRef<ZString> otherName = onlyName(b);
    return ZStringsEqual(name, otherName.get());
}

bool isSecureScheme(const ZString* scheme) {
    return ZHTTPNamesEqual(scheme, "https") || ZHTTPNamesEqual(scheme, "wss");
}

}  // namespace

ZHTTPCookieManager::ZHTTPCookieManager() = default;

ZHTTPCookieManager::~ZHTTPCookieManager() = default;

ZRef<ZObject> ZHTTPCookieManager::create() { return ZRef<ZObject>(new ZHTTPCookieManager); }

ZRef<ZHTTPCookieManager> ZHTTPCookieManager::manager() { return ZRef<ZHTTPCookieManager>(new ZHTTPCookieManager); }

ZRef<ZHTTPCookieManager> ZHTTPCookieManager::sharedManager() { return ZSharedInstance<ZHTTPCookieManager>(); }

void* ZHTTPCookieManager::conformsTo(ZClassName name) {
    return ZConformsToChain<ZHTTPCookieManager, ZObject>(this, name);
}

void ZHTTPCookieManager::setClock(ZHTTPClock clock) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_clock = clock;
}

double ZHTTPCookieManager::nowLocked() const {
    return m_clock ? m_clock() : ZDate::timeIntervalSinceReferenceDate();
}

void ZHTTPCookieManager::dropExpiredLocked(double now, std::vector<ZRef<ZHTTPCookie>>& dropped) {
    auto it = m_cookies.begin();
    while (it != m_cookies.end()) {
        if ((*it)->isExpiredAt(now)) {
            dropped.push_back(std::move(*it));
            it = m_cookies.erase(it);
        } else {
            ++it;
        }
    }
}

void ZHTTPCookieManager::addCookie(ZHTTPCookie* cookie) {
    if (!cookie)
        return;
    std::vector<ZRef<ZHTTPCookie>> dropped;  // released after the lock
    std::lock_guard<std::mutex> guard(m_lock);
    const double now = nowLocked();
    dropExpiredLocked(now, dropped);
    ZRef<ZMutableArray> names = cookie->values()->allKeys();
    const uint64_t count = names ? names->count() : 0;
    if (count == 1) {
        addSingleLocked(cookie, now, dropped);
        return;
    }
    // One entry per pair, so that a later cookie of one name replaces only
    // that name.
    for (uint64_t i = 0; i < count; ++i) {
        ZString* name = ZConformsTo<ZString>(names->objectAtIndexUnretained(i));
        ZRef<ZString> value = cookie->values()->stringForKey(name);
        ZRef<ZHTTPCookie> single = cookie->cookieWithSinglePair(name, value.get());
        addSingleLocked(single.get(), now, dropped);
    }
}

void ZHTTPCookieManager::addSingleLocked(ZHTTPCookie* cookie, double now, std::vector<ZRef<ZHTTPCookie>>& dropped) {
    ZRef<ZString> name = onlyName(cookie);
    if (!name || !cookie->domain())
        return;
    for (auto it = m_cookies.begin(); it != m_cookies.end(); ++it) {
        if (!sameSlot(cookie, it->get(), name.get()))
            continue;
        // Replaced in place, keeping the creation time (and so the order in
        // which cookies are sent); an expired cookie is how a server deletes
        // one, and only removes.
        cookie->setCreationTime((*it)->creationTime());
        dropped.push_back(std::move(*it));
        if (cookie->isExpiredAt(now))
            m_cookies.erase(it);
        else
            it->reset(cookie);
        return;
    }
    cookie->setCreationTime(now);
    if (cookie->isExpiredAt(now))
        return;

    // Room for it: the oldest of its domain, then the oldest of all, go.
    auto oldestWhere = [&](auto&& matches) {
        auto oldest = m_cookies.end();
        size_t n = 0;
        for (auto it = m_cookies.begin(); it != m_cookies.end(); ++it) {
            if (!matches(it->get()))
                continue;
            ++n;
            if (oldest == m_cookies.end() || (*it)->creationTime() < (*oldest)->creationTime())
                oldest = it;
        }
        return std::make_pair(oldest, n);
    };
    auto [oldestOfDomain, inDomain] =
        oldestWhere([&](ZHTTPCookie* c) { return ZStringsEqual(c->domain().get(), cookie->domain().get()); });
    if (inDomain >= kMaxCookiesPerDomain) {
        dropped.push_back(std::move(*oldestOfDomain));
        m_cookies.erase(oldestOfDomain);
    }
    if (m_cookies.size() >= kMaxCookies) {
        auto [oldest, all] = oldestWhere([](ZHTTPCookie*) { return true; });
        dropped.push_back(std::move(*oldest));
        m_cookies.erase(oldest);
    }
    m_cookies.push_back(ZRef<ZHTTPCookie>(cookie));
}

void ZHTTPCookieManager::setCookiesFromHeaderValue(const ZString* setCookieValue, const ZURL* url) {
    if (!setCookieValue || !url)
        return;
    ZRef<ZMutableArray> cookies =
        ZHTTPCookie::cookiesWithHeader(setCookieValue, url->host().get(), url->percentEncodedPath().get());
    const bool isSecure = isSecureScheme(url->scheme().get());
    for (uint64_t i = 0, n = cookies ? cookies->count() : 0; i < n; ++i) {
        ZHTTPCookie* cookie = ZConformsTo<ZHTTPCookie>(cookies->objectAtIndexUnretained(i));
        // Only a secure connection may set a Secure cookie.
        if (cookie && (isSecure || !cookie->isSecure()))
            addCookie(cookie);
    }
}

ZRef<ZMutableArray> ZHTTPCookieManager::cookiesForRequest(const ZString* host, const ZString* path, bool isSecure) {
    std::vector<ZRef<ZHTTPCookie>> dropped;
    std::vector<ZHTTPCookie*> matching;
    ZRef<ZMutableArray> result = ZMutableArray::array();
    std::lock_guard<std::mutex> guard(m_lock);
    dropExpiredLocked(nowLocked(), dropped);
    for (const ZRef<ZHTTPCookie>& cookie : m_cookies)
        if (cookie->matchesRequest(host, path, isSecure))
            matching.push_back(cookie.get());
    std::stable_sort(matching.begin(), matching.end(), [](ZHTTPCookie* a, ZHTTPCookie* b) {
        const uint64_t pa = a->path() ? a->path()->length() : 0;
        const uint64_t pb = b->path() ? b->path()->length() : 0;
        if (pa != pb)
            return pa > pb;
        return a->creationTime() < b->creationTime();
    });
    for (ZHTTPCookie* cookie : matching)
        (void)result->addObject(cookie);  // fails only when memory is short
    return result;
}

ZRef<ZString> ZHTTPCookieManager::cookieHeaderValueForRequest(const ZString* host, const ZString* path,
                                                              bool isSecure) {
    ZRef<ZMutableArray> cookies = cookiesForRequest(host, path, isSecure);
    ZRef<ZMutableString> text = ZMutableString::string();
    for (uint64_t i = 0, n = cookies->count(); i < n; ++i) {
        ZHTTPCookie* cookie = ZConformsTo<ZHTTPCookie>(cookies->objectAtIndexUnretained(i));
        ZRef<ZString> pairs = cookie->cookieHeaderValue();
        if (!pairs || pairs->length() == 0)
            continue;
        if (text->length() > 0)
            text->appendCharacters(u"; ", 2);
        text->appendString(pairs.get());
    }
    return text->length() > 0 ? ZRef<ZString>(text) : nullptr;
}

ZRef<ZString> ZHTTPCookieManager::cookieHeaderValueForURL(const ZURL* url) {
    if (!url)
        return nullptr;
    return cookieHeaderValueForRequest(url->host().get(), url->percentEncodedPath().get(), isSecureScheme(url->scheme().get()));
}

ZRef<ZHTTPCookie> ZHTTPCookieManager::cookieForDomainAndPath(const ZString* host, const ZString* path,
                                                             bool isSecure) {
    ZRef<ZMutableArray> cookies = cookiesForRequest(host, path, isSecure);
    return ZRef<ZHTTPCookie>(ZConformsTo<ZHTTPCookie>(cookies->firstObject()));
}

ZRef<ZArray> ZHTTPCookieManager::cookies() {
    std::lock_guard<std::mutex> guard(m_lock);
    ZRef<ZMutableArray> all = ZMutableArray::array();
    for (const ZRef<ZHTTPCookie>& cookie : m_cookies)
        (void)all->addObject(cookie.get());  // fails only when memory is short
    return all;
}

void ZHTTPCookieManager::removeAllCookies() {
    std::vector<ZRef<ZHTTPCookie>> dropped;
    std::lock_guard<std::mutex> guard(m_lock);
    dropped.swap(m_cookies);
}
