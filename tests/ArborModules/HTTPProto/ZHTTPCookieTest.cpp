#include "ArborModules/HTTPProto/ZHTTPCookie.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborModules/HTTPProto/ZHTTPTestSupport.h"
#include "ArborModules/HTTPProto/ZPublicSuffixList.h"

using namespace http_test;

namespace {

ZRef<ZHTTPCookie> parse(const char* value, const char* host = "www.example.com", const char* path = "/dir/page") {
    return ZHTTPCookie::cookieWithHeader(Z(value).get(), Z(host).get(), Z(path).get());
}

std::string pairsOf(const ZHTTPCookie* cookie) { return str(cookie->cookieHeaderValue()); }

}  // namespace

TEST(ZHTTPCookie, PairsAndAttributes) {
    ZRef<ZHTTPCookie> cookie = parse("sid=abc/def==; Path=/app; Secure; HttpOnly; Max-Age=3600; Unknown=1");
    ASSERT_TRUE(cookie);
    // The value goes back exactly as the server wrote it.
    EXPECT_EQ(pairsOf(cookie.get()), "sid=abc/def==");
    EXPECT_EQ(str(cookie->path()), "/app");
    EXPECT_TRUE(cookie->isSecure());
    EXPECT_TRUE(cookie->isHTTPOnly());
    EXPECT_EQ(cookie->maxAge(), 3600);
    EXPECT_TRUE(cookie->isHostOnly());
    EXPECT_EQ(str(cookie->domain()), "www.example.com");

    struct Case {
        const char* value;
        const char* pairs;  // null: no cookie
    };
    const Case cases[] = {
        {"a=1, b=2", nullptr},          // two pairs, checked below
        {"a=", "a="},                   // empty values are allowed (deletions use them)
        {"=1", nullptr},                // no name
        {"novalue", nullptr},
        {" spaced = v ;path=/", "spaced=v"},
        {"list=x,y", "list=x,y"},       // a comma inside a value stays
        {"q=\"quoted\"", "q=\"quoted\""},
    };
    for (const Case& c : cases) {
        ZRef<ZHTTPCookie> parsed = parse(c.value);
        if (!c.pairs && std::string(c.value) != "a=1, b=2") {
            EXPECT_TRUE(parsed.isNull()) << c.value;
            continue;
        }
        ASSERT_TRUE(parsed) << c.value;
        if (c.pairs) {
            EXPECT_EQ(pairsOf(parsed.get()), c.pairs) << c.value;
        }
    }
    ZRef<ZHTTPCookie> two = parse("a=1, b=2");
    ASSERT_TRUE(two);
    EXPECT_EQ(str(two->values()->stringForKey(Z("a").get())), "1");
    EXPECT_EQ(str(two->values()->stringForKey(Z("b").get())), "2");  // no leading space in the name
    EXPECT_TRUE(parse(("big=" + std::string(5000, 'v')).c_str()).isNull());

    // Attribute names ignore case and surrounding space.
    for (const char* flags : {"x=1;secure", "x=1; Secure", "x=1;  SECURE  "}) {
        ZRef<ZHTTPCookie> secure = parse(flags);
        ASSERT_TRUE(secure);
        EXPECT_TRUE(secure->isSecure()) << flags;
    }
}

TEST(ZHTTPCookie, DefaultPath) {
    struct Case {
        const char* requestPath;
        const char* path;
    };
    const Case cases[] = {{"/dir/page", "/dir"}, {"/page", "/"}, {"", "/"}, {"noslash", "/"}, {"/a/b/", "/a/b"}};
    for (const Case& c : cases) {
        ZRef<ZHTTPCookie> cookie = parse("a=1", "h.example", c.requestPath);
        EXPECT_EQ(str(cookie->path()), c.path) << c.requestPath;
    }
    EXPECT_EQ(str(parse("a=1; Path=relative", "h.example", "/x/y")->path()), "/x");
}

TEST(ZHTTPCookie, CookieDates) {
    struct Case {
        const char* text;
        const char* http;  // the date as an HTTP date, or null for none
    };
    const Case cases[] = {
        {"Wed, 09-Jun-2021 10:18:14 GMT", "Wed, 9 Jun 2021 10:18:14 GMT"},
        {"Wed, 09 Jun 2021 10:18:14 GMT", "Wed, 9 Jun 2021 10:18:14 GMT"},
        {"Thursday, 01-Jan-70 00:00:01 GMT", "Thu, 1 Jan 1970 00:00:01 GMT"},
        {"Sun Nov  6 08:49:37 1994", "Sun, 6 Nov 1994 08:49:37 GMT"},
        {"Wed, 09-Foo-2021 10:18:14 GMT", nullptr},
        {"Wed, 31-Jun-2021 10:18:14 GMT", nullptr},
        {"Wed, 09-Jun-2021 24:00:00 GMT", nullptr},
        {"Wed, 09-Jun-1500 10:18:14 GMT", nullptr},
        {"not a date", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        ZRef<ZDate> date = ZHTTPCookie::dateWithCookieDateString(Z(c.text).get());
        if (!c.http) {
            EXPECT_TRUE(date.isNull()) << c.text;
            continue;
        }
        ASSERT_TRUE(date) << c.text;
        EXPECT_EQ(str(date->HTTPDateString()), c.http) << c.text;
    }
}

TEST(ZHTTPCookie, DomainAttribute) {
    struct Case {
        const char* value;
        const char* host;
        const char* domain;  // null: refused
        bool isHostOnly;
    };
    const Case cases[] = {
        {"id=1; Domain=example.com", "www.example.com", "example.com", false},
        {"id=1; Domain=.Example.COM", "www.example.com", "example.com", false},
        {"id=1; Domain=www.example.com", "www.example.com", "www.example.com", false},
        {"id=1; Domain=other.example", "www.example.com", nullptr, false},
        {"id=1; Domain=ample.com", "www.example.com", nullptr, false},
        {"id=1; Domain=a.www.example.com", "www.example.com", nullptr, false},
        {"id=1; Domain=com", "www.example.com", nullptr, false},
        {"id=1; Domain=localhost", "localhost", "localhost", true},
        {"id=1; Domain=0.0.1", "127.0.0.1", nullptr, false},
        {"id=1; Domain=", "www.example.com", "www.example.com", true},
        {"id=1", "WWW.Example.com.", "www.example.com", true},
    };
    for (const Case& c : cases) {
        ZRef<ZHTTPCookie> cookie = parse(c.value, c.host);
        if (!c.domain) {
            EXPECT_TRUE(cookie.isNull()) << c.value << " from " << c.host;
            continue;
        }
        ASSERT_TRUE(cookie) << c.value;
        EXPECT_EQ(str(cookie->domain()), c.domain) << c.value;
        EXPECT_EQ(cookie->isHostOnly(), c.isHostOnly) << c.value;
    }
    if (ZPublicSuffixList::sharedList()->ruleCount() > 0) {
        EXPECT_TRUE(parse("id=1; Domain=co.uk", "www.example.co.uk").isNull());
        EXPECT_TRUE(parse("id=1; Domain=github.io", "me.github.io").isNull());
        ZRef<ZHTTPCookie> ok = parse("id=1; Domain=example.co.uk", "www.example.co.uk");
        ASSERT_TRUE(ok);
        EXPECT_EQ(str(ok->domain()), "example.co.uk");
    }
}

TEST(ZHTTPCookie, RequestMatching) {
    struct Case {
        const char* value;
        const char* setHost;
        const char* host;
        const char* path;
        bool isSecure;
        bool matches;
    };
    const Case cases[] = {
        {"a=1; Domain=example.com; Path=/", "www.example.com", "example.com", "/", false, true},
        {"a=1; Domain=example.com; Path=/", "www.example.com", "deep.www.example.com", "/", false, true},
        {"a=1; Domain=example.com; Path=/", "www.example.com", "ample.com", "/", false, false},
        {"a=1; Domain=example.com; Path=/", "www.example.com", "badexample.com", "/", false, false},
        {"a=1; Path=/", "a.example.com", "a.example.com", "/", false, true},
        {"a=1; Path=/", "a.example.com", "ample.com", "/", false, false},
        {"a=1; Path=/", "a.example.com", "b.a.example.com", "/", false, false},  // host-only
        {"a=1; Path=/", "a.example.com", "example.com", "/", false, false},
        {"a=1; Path=/a", "h.example", "h.example", "/a/b/c", false, true},
        {"a=1; Path=/a", "h.example", "h.example", "/a", false, true},
        {"a=1; Path=/a", "h.example", "h.example", "/ab", false, false},
        {"a=1; Path=/a/", "h.example", "h.example", "/a/x", false, true},
        {"a=1; Path=/a/b", "h.example", "h.example", "/a", false, false},
        {"a=1; Path=/; Secure", "h.example", "h.example", "/", false, false},
        {"a=1; Path=/; Secure", "h.example", "h.example", "/", true, true},
        {"a=1; Path=/", "h.example", "H.EXAMPLE", "", false, true},
    };
    for (const Case& c : cases) {
        ZRef<ZHTTPCookie> cookie = parse(c.value, c.setHost);
        ASSERT_TRUE(cookie) << c.value;
        EXPECT_EQ(cookie->matchesRequest(Z(c.host).get(), Z(c.path).get(), c.isSecure), c.matches)
            << c.value << " from " << c.setHost << " to " << c.host << c.path;
    }
}

TEST(ZHTTPCookie, Expiry) {
    ZRef<ZHTTPCookie> maxAge = parse("a=1; Max-Age=10; Expires=Wed, 09 Jun 2100 10:18:14 GMT");
    maxAge->setCreationTime(1000.0);
    EXPECT_FALSE(maxAge->isExpiredAt(1009.0));
    EXPECT_TRUE(maxAge->isExpiredAt(1010.0));  // Max-Age wins over Expires
    EXPECT_TRUE(parse("a=1; Max-Age=0")->isExpiredAt(-1e9));
    EXPECT_TRUE(parse("a=1; Max-Age=-5")->isExpiredAt(-1e9));
    ZRef<ZHTTPCookie> expires = parse("a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_TRUE(expires->isExpiredAt(ZDate::timeIntervalSinceReferenceDate()));
    ZRef<ZHTTPCookie> session = parse("a=1; Max-Age=soon; Expires=whenever");
    EXPECT_EQ(session->maxAge(), -1);
    EXPECT_TRUE(session->expires().isNull());
    EXPECT_FALSE(session->isExpiredAt(1e12));
}

TEST(ZHTTPCookie, FoldedSetCookieValues) {
    ZRef<ZMutableArray> cookies = ZHTTPCookie::cookiesWithHeader(
        Z("a=1; Expires=Wed, 09 Jun 2100 10:18:14 GMT; Path=/, b=2; Path=/x, c=3,4, bad, =x, d=\"q, r\"").get(),
        Z("h.example").get(), Z("/").get());
    ASSERT_EQ(cookies->count(), 4u);
    auto at = [&](uint64_t i) { return ZConformsTo<ZHTTPCookie>(cookies->objectAtIndexUnretained(i)); };
    EXPECT_EQ(pairsOf(at(0)), "a=1");
    EXPECT_TRUE(at(0)->expires());
    EXPECT_EQ(str(at(0)->path()), "/");
    EXPECT_EQ(pairsOf(at(1)), "b=2");
    EXPECT_EQ(str(at(1)->path()), "/x");
    EXPECT_EQ(pairsOf(at(2)), "c=3,4, bad, =x");
    EXPECT_EQ(pairsOf(at(3)), "d=\"q, r\"");
}

TEST(ZHTTPCookie, TextForms) {
    ZRef<ZHTTPCookie> cookie = parse("sid=topsecret; Domain=example.com; Path=/p; Max-Age=60; Secure");
    cookie->setExpires(ZDate::dateWithComponents(9, 6, 2021, 10, 18, 14, true).get());
    const std::string description = str(cookie->description());
    EXPECT_EQ(description.find("topsecret"), std::string::npos) << description;
    EXPECT_NE(description.find("sid"), std::string::npos) << description;
    EXPECT_EQ(str(cookie->headerValue()),
              "sid=topsecret; Domain=\"example.com\"; Max-Age=60; Expires=Wed, 09-Jun-2021 10:18:14 GMT; Path=/p; "
              "Version=\"1\"; Secure");

    // Pairs that could end the field are never sent.
    ZRef<ZHTTPCookie> made = ZHTTPCookie::init();
    made->setValue(Z("ok").get(), Z("1").get());
    made->setValue(Z("bad").get(), Z("x\r\nInjected: 1").get());
    EXPECT_EQ(pairsOf(made.get()), "ok=1");
}

// A pair (name and value) may take kMaxPairLength units; one more refuses the
// cookie.
TEST(ZHTTPCookie, PairLengthIsCapped) {
    struct Case {
        uint64_t pairLength;
        bool isAccepted;
    };
    const Case cases[] = {
        {ZHTTPCookie::kMaxPairLength, true},
        {ZHTTPCookie::kMaxPairLength + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pairLength);
        const std::string value(c.pairLength - 1, 'v');  // after the one-letter name
        ZRef<ZHTTPCookie> cookie = parse(("n=" + value + "; Path=/").c_str());
        EXPECT_EQ(static_cast<bool>(cookie), c.isAccepted);
        if (cookie) {
            EXPECT_EQ(pairsOf(cookie.get()), "n=" + value);
        }
    }
}
