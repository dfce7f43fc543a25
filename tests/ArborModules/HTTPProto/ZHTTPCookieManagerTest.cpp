#include "ArborModules/HTTPProto/ZHTTPCookieManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/ZHTTPCookie.h"
#include "ArborModules/HTTPProto/ZHTTPTestSupport.h"

using namespace http_test;

namespace {

double s_now = 100000.0;
double testClock() { return s_now; }

struct Store {
    Store() : manager(ZHTTPCookieManager::manager()) { manager->setClock(&testClock); }
    void set(const char* url, const char* value) {
        manager->setCookiesFromHeaderValue(Z(value).get(), ZURL::URLWithString(Z(url).get()).get());
    }
    std::string sent(const char* url) {
        return str(manager->cookieHeaderValueForURL(ZURL::URLWithString(Z(url).get()).get()));
    }
    ZRef<ZHTTPCookieManager> manager;
};

}  // namespace

TEST(ZHTTPCookieManager, ChoosesCookiesPerRequest) {
    Store store;
    store.set("http://www.example.com/a/page", "host=1");  // host-only, path /a
    store.set("http://www.example.com/", "parent=2; Domain=example.com; Path=/");
    store.set("http://www.example.com/", "deep=3; Path=/a/b");
    store.set("https://www.example.com/", "secure=4; Path=/; Secure");
    store.set("http://www.example.com/", "insecure-secure=5; Path=/; Secure");  // refused: not https

    EXPECT_EQ(store.sent("http://www.example.com/a/b/c"), "deep=3; host=1; parent=2");
    EXPECT_EQ(store.sent("https://www.example.com/a/x"), "host=1; parent=2; secure=4");
    EXPECT_EQ(store.sent("http://example.com/a"), "parent=2");
    EXPECT_EQ(store.sent("http://sub.www.example.com/a"), "parent=2");
    EXPECT_EQ(store.sent("http://ample.com/a"), "(null)");
    EXPECT_EQ(store.sent("http://example.com.evil.test/a"), "(null)");

    ZRef<ZHTTPCookie> first = store.manager->cookieForDomainAndPath(Z("www.example.com").get(), Z("/a/b/c").get(), false);
    ASSERT_TRUE(first);
    EXPECT_EQ(str(first->cookieHeaderValue()), "deep=3");
}

TEST(ZHTTPCookieManager, ReplacementDeletionAndExpiry) {
    Store store;
    s_now = 100000.0;
    store.set("http://h.example/", "a=1; Path=/, b=2; Path=/");
    store.set("http://h.example/", "a=changed; Path=/");
    EXPECT_EQ(store.sent("http://h.example/"), "a=changed; b=2");  // b is kept, a replaced in place
    EXPECT_EQ(store.manager->cookies()->count(), 2u);

    // A server deletes a cookie with an expiry in the past or Max-Age=0.
    store.set("http://h.example/", "a=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(store.sent("http://h.example/"), "b=2");
    store.set("http://h.example/", "b=gone; Path=/; Max-Age=0");
    EXPECT_EQ(store.sent("http://h.example/"), "(null)");

    store.set("http://h.example/", "short=1; Path=/; Max-Age=30");
    s_now += 29;
    EXPECT_EQ(store.sent("http://h.example/"), "short=1");
    s_now += 1;
    EXPECT_EQ(store.sent("http://h.example/"), "(null)");
    EXPECT_EQ(store.manager->cookies()->count(), 0u);  // dropped once expired

    // The same name on another path is another cookie.
    store.set("http://h.example/", "n=root; Path=/");
    store.set("http://h.example/", "n=sub; Path=/sub");
    EXPECT_EQ(store.sent("http://h.example/sub/x"), "n=sub; n=root");
}

TEST(ZHTTPCookieManager, StorageIsBounded) {
    Store store;
    for (size_t i = 0; i < ZHTTPCookieManager::kMaxCookiesPerDomain + 10; ++i) {
        s_now += 1;
        store.set("http://flood.example/", ("c" + std::to_string(i) + "=1; Path=/").c_str());
    }
    EXPECT_EQ(store.manager->cookies()->count(), ZHTTPCookieManager::kMaxCookiesPerDomain);
    const std::string sent = store.sent("http://flood.example/");
    EXPECT_EQ(sent.find("c0=1"), std::string::npos);  // the oldest went first
    EXPECT_NE(sent.find("c59=1"), std::string::npos);

    store.manager->removeAllCookies();
    EXPECT_EQ(store.manager->cookies()->count(), 0u);
    EXPECT_TRUE(ZHTTPCookieManager::sharedManager());
}

// The store keeps kMaxCookiesPerDomain cookies of a domain and kMaxCookies in
// all: at the cap every cookie stays; one more drops the oldest. Each step
// adds cookies to the same store, domain after domain.
TEST(ZHTTPCookieManager, CapsHoldAtTheirBoundary) {
    constexpr size_t kPerDomain = ZHTTPCookieManager::kMaxCookiesPerDomain;
    constexpr size_t kAll = ZHTTPCookieManager::kMaxCookies;
    static_assert(kAll % kPerDomain == 0, "full domains fill the store exactly");
    struct Step {
        const char* name;
        std::vector<size_t> cookiesPerNewDomain;
        size_t expectedCount;
        bool isFirstKept;  // the first cookie of the first domain
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"one domain",
         {{"at its cap", {kPerDomain}, kPerDomain, true},
          {"one over", {}, kPerDomain, false}}},  // the extra cookie goes to the same domain, below
        {"the whole store",
         {{"at its cap", std::vector<size_t>(kAll / kPerDomain, kPerDomain), kAll, true},
          {"one over", {1}, kAll, false}}},
    };
    ZRef<ZString> one = Z("1");
    ZRef<ZString> root = Z("/");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store store;
        size_t domains = 0;
        // Cookies made directly, so that thousands stay quick to add.
        auto add = [&](size_t domain, size_t index) {
            ZRef<ZHTTPCookie> cookie = ZHTTPCookie::init();
            cookie->setValue(Z("c" + std::to_string(index)).get(), one.get());
            cookie->setDomain(Z("d" + std::to_string(domain) + ".example").get());
            cookie->setHostOnly(true);
            cookie->setPath(root.get());
            s_now += 1;
            store.manager->addCookie(cookie.get());
        };
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.name);
            if (step.cookiesPerNewDomain.empty())
                add(0, kPerDomain);  // one more in the first domain
            for (size_t count : step.cookiesPerNewDomain) {
                for (size_t i = 0; i < count; ++i)
                    add(domains, i);
                ++domains;
            }
            EXPECT_EQ(store.manager->cookies()->count(), step.expectedCount);
            const std::string first = store.sent("http://d0.example/");
            EXPECT_EQ(first.find("c0=1") != std::string::npos, step.isFirstKept) << first.substr(0, 40);
        }
    }
}
