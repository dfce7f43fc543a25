#include "ArborFoundation/URL/ZURL.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLogger.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTestStrings.h"

namespace {

using Text = std::optional<std::string>;  // nullopt: a null field

Text textOf(const ZRef<ZString>& s) { return s ? Text(s->UTF8String()) : std::nullopt; }

std::optional<int64_t> portOf(const ZURL& url) {
    ZRef<ZNumber> port = url.port();
    return port ? std::optional<int64_t>(port->longLongValue()) : std::nullopt;
}

ZRef<ZURL> parse(const std::string& text) {
    ZRef<ZString> s = ZString::stringWithBytes(text.data(), text.size(), kZStringEncodingUTF8);
    return ZURL::URLWithString(s.get());
}

// The fields of a URL parsed from text, and the texts it composes.
struct ParseCase {
    const char* text;
    Text scheme, host;
    std::optional<int64_t> port;
    Text path, query, fragment, user, password;
    const char* absolute;
    const char* resource;
};

TEST(ZURL, ParsesTheFormsTheSystemUses) {
    const std::nullopt_t none = std::nullopt;
    const ParseCase cases[] = {
        {"http://host:8080/a/b?x=1#top", "http", "host", 8080, "/a/b", "x=1", "top", none, none,
         "http://host:8080/a/b?x=1#top", "/a/b?x=1#top"},
        // The default port is stored and left out of the text.
        {"https://h/p", "https", "h", 443, "/p", none, none, none, none, "https://h/p", "/p"},
        // No path: an empty one; the resource string still starts with "/".
        {"http://h?q=1", "http", "h", 80, "", "q=1", none, none, none, "http://h?q=1", "/?q=1"},
        {"http://h", "http", "h", 80, "", none, none, none, none, "http://h", "/"},
        {"ftp://h", "ftp", "h", none, "", none, none, none, none, "ftp://h", "/"},
        {"ftp://h:21/", "ftp", "h", 21, "/", none, none, none, none, "ftp://h:21/", "/"},
        {"http://me:secret@h:81/x", "http", "h", 81, "/x", none, none, "me", "secret", "http://me:secret@h:81/x",
         "/x"},
        {"http://me@h/", "http", "h", 80, "/", none, none, "me", none, "http://me@h/", "/"},
        {"http://[::1]:5900/", "http", "[::1]", 5900, "/", none, none, none, none, "http://[::1]:5900/", "/"},
        {"http://[::1]/", "http", "[::1]", 80, "/", none, none, none, none, "http://[::1]/", "/"},
        {"http://", "http", "", 80, "", none, none, none, none, "http://", "/"},
        // The last "?" and "#" split.
        {"http://h/p?a?b", "http", "h", 80, "/p?a", "b", none, none, none, "http://h/p?a?b", "/p?a?b"},
        {"http://h/p#a#b", "http", "h", 80, "/p#a", none, "b", none, none, "http://h/p#a#b", "/p#a#b"},
        // "+" and an escaped space are a space in the path; the text keeps
        // its escapes.
        {"http://h/a+b%20c", "http", "h", 80, "/a b c", none, none, none, none, "http://h/a+b%20c", "/a+b%20c"},
        {"vnc://h", "vnc", "h", 5900, "", none, none, none, none, "vnc://h", "/"},
        {"wss://h:443/", "wss", "h", 443, "/", none, none, none, none, "wss://h/", "/"},
        {"rdp://h:3390", "rdp", "h", 3390, "", none, none, none, none, "rdp://h:3390", "/"},
        // The scheme is compared exactly: "HTTP" has no default port.
        {"HTTP://h:80/", "HTTP", "h", 80, "/", none, none, none, none, "HTTP://h:80/", "/"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        ZRef<ZURL> url = parse(c.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(textOf(url->scheme()), c.scheme);
        EXPECT_EQ(textOf(url->host()), c.host);
        EXPECT_EQ(portOf(*url), c.port);
        EXPECT_EQ(textOf(url->path()), c.path);
        EXPECT_EQ(textOf(url->query()), c.query);
        EXPECT_EQ(textOf(url->fragment()), c.fragment);
        EXPECT_EQ(textOf(url->user()), c.user);
        EXPECT_EQ(textOf(url->password()), c.password);
        EXPECT_EQ(textOf(url->absoluteString()), Text(c.absolute));
        EXPECT_EQ(textOf(url->resourceString()), Text(c.resource));
    }
}

TEST(ZURL, RefusesWhatItDoesNotUnderstandOrWhatIsUnsafe) {
    EXPECT_FALSE(ZURL::URLWithString(nullptr));
    const std::vector<std::string> refused = {
        "", "hostonly", "mailto:x", "http:", "http:h/p", "http://[::1/", "http://h:abc/", "http://h:/",
        // Ports outside 16 bits would reach a socket truncated.
        "http://h:65536/", "http://h:-1/", "http://[::1]:99999/",
        // Control characters anywhere, also through the path's escapes.
        "http://h/a\r\nHost: evil", "http://h/\n", "http://h/p?a=\x01", "http://h/p#\x7f", "http://u\t@h/",
        "http://h/%0D%0AX: y", "http://h/%00", "http://h/a%7F",
        std::string("http://h/a\0b", 12),
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse(text));
    }
    // Escapes in the query stay escaped, so they are not controls in it.
    EXPECT_TRUE(parse("http://h/p?a=%0D%0A"));
}

TEST(ZURL, LogsOnlyTheMissingAuthority) {
    ZLogger::cleanup();
    ZRef<ZLogger> logger = ZLogger::shared();
    logger->setDebugOutput(nullptr);
    EXPECT_FALSE(parse("file:/x"));
    EXPECT_FALSE(parse("mailto:x"));
    EXPECT_FALSE(parse("http://h:abc/"));
    ZRef<ZArray> lines = logger->memoryLog();
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->count(), 1u);
    std::string line = ZConformsTo<ZString>(lines->objectAtIndexUnretained(0))->UTF8String();
    EXPECT_NE(line.find("[ZURL"), std::string::npos) << line;
    EXPECT_NE(line.find("notimpl"), std::string::npos) << line;
    logger = nullptr;
    ZLogger::cleanup();
}

// The escaped path is what goes back out, so escapes of "/", "?", "#" and
// "%" keep their meaning and a space or non-ASCII text never goes out raw.
TEST(ZURL, WritesTheEscapedPathBackOut) {
    ZRef<ZURL> url = parse("http://h/a%2Fb%3Fc%23d%25e%20f?q=1#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(textOf(url->path()), Text("/a/b?c#d%e f"));
    EXPECT_EQ(textOf(url->percentEncodedPath()), Text("/a%2Fb%3Fc%23d%25e%20f"));
    EXPECT_EQ(textOf(url->absoluteString()), Text("http://h/a%2Fb%3Fc%23d%25e%20f?q=1#frag"));
    EXPECT_EQ(textOf(url->resourceString()), Text("/a%2Fb%3Fc%23d%25e%20f?q=1#frag"));
    EXPECT_EQ(textOf(url->requestTarget()), Text("/a%2Fb%3Fc%23d%25e%20f?q=1"));
    ZRef<ZObject> copy = url->copy();
    ZURL* again = ZConformsTo<ZURL>(copy);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(textOf(again->path()), textOf(url->path()));
    EXPECT_EQ(textOf(again->query()), Text("q=1"));
    EXPECT_TRUE(url->isEqual(again));

    ZRef<ZURL> raw = parse("http://h/a b/\xC3\xA9?q=x y&z=\xE2\x82\xAC#f g");
    ASSERT_TRUE(raw);
    EXPECT_EQ(textOf(raw->path()), Text("/a b/\xC3\xA9"));
    EXPECT_EQ(textOf(raw->query()), Text("q=x y&z=\xE2\x82\xAC"));
    EXPECT_EQ(textOf(raw->requestTarget()), Text("/a%20b/%C3%A9?q=x%20y&z=%E2%82%AC"));
    EXPECT_EQ(textOf(raw->absoluteString()), Text("http://h/a%20b/%C3%A9?q=x%20y&z=%E2%82%AC#f%20g"));

    const char* targets[][2] = {
        {"http://h", "/"}, {"http://h?q=1", "/?q=1"}, {"http://h/#x", "/"}, {"http://h/p?#x", "/p"},
    };
    for (auto& t : targets)
        EXPECT_EQ(textOf(parse(t[0])->requestTarget()), Text(t[1])) << t[0];
}

TEST(ZURL, DescriptionNeverShowsThePassword) {
    ZRef<ZURL> url = parse("http://me:hunter2@h:81/x?y=1");
    ASSERT_TRUE(url);
    std::string description = url->description()->UTF8String();
    EXPECT_EQ(description, "<ZURL: http://me:***@h:81/x?y=1>");
    EXPECT_EQ(description.find("hunter2"), std::string::npos);
    EXPECT_EQ(std::string(parse("http://me@h/")->description()->UTF8String()), "<ZURL: http://me@h/>");
    // The absolute string keeps it: it is what reconnects.
    EXPECT_EQ(textOf(url->absoluteString()), Text("http://me:hunter2@h:81/x?y=1"));
}

TEST(ZURL, ComponentsAreKeptAsGiven) {
    ZRef<ZURL> url = ZURL::URLWithComponents(ZTestString("http").get(), ZTestString("h").get(), nullptr, nullptr,
                                             ZTestString("a=1").get(), nullptr, nullptr);
    ASSERT_TRUE(url);
    EXPECT_FALSE(url->port());  // no default port
    EXPECT_FALSE(url->path());
    EXPECT_FALSE(url->fragment());
    EXPECT_EQ(textOf(url->resourceString()), Text("/?a=1"));
    EXPECT_EQ(textOf(url->absoluteString()), Text("http://h?a=1"));

    // Same absolute string as a parsed URL: equal, with equal hashes, though
    // one stores the default port and the other none.
    ZRef<ZURL> built = ZURL::URLWithComponents(ZTestString("http").get(), ZTestString("h").get(), nullptr,
                                               ZTestString("/p").get(), nullptr, nullptr, nullptr);
    ZRef<ZURL> parsed = parse("http://h/p");
    EXPECT_TRUE(built->isEqual(parsed.get()));
    EXPECT_TRUE(parsed->isEqual(built.get()));
    EXPECT_EQ(built->hash(), parsed->hash());
    EXPECT_FALSE(parsed->isEqual(parse("http://h/q").get()));
    EXPECT_FALSE(parsed->isEqual(ZTestString("http://h/p").get()));
    EXPECT_FALSE(parsed->isEqual(nullptr));

    // Credentials and a port other than the default.
    ZRef<ZURL> full =
        ZURL::URLWithComponents(ZTestString("https").get(), ZTestString("h").get(), ZNumber::numberWithInt(8443).get(),
                                ZTestString("/x").get(), nullptr, ZTestString("u").get(), ZTestString("pw").get());
    EXPECT_EQ(textOf(full->absoluteString()), Text("https://u:pw@h:8443/x"));
    EXPECT_EQ(std::string(full->description()->UTF8String()), "<ZURL: https://u:***@h:8443/x>");

    // The path is the unescaped form: what would read back differently is
    // escaped, so parsing the text gives the same path again.
    ZRef<ZURL> odd = ZURL::URLWithComponents(ZTestString("http").get(), ZTestString("h").get(), nullptr,
                                             ZTestString("/a b+c?d#e%f/\xC3\xA9:@").get(), nullptr, nullptr, nullptr);
    ASSERT_TRUE(odd);
    EXPECT_EQ(textOf(odd->percentEncodedPath()), Text("/a%20b%2Bc%3Fd%23e%25f/%C3%A9:@"));
    ZRef<ZURL> reparsed = ZURL::URLWithString(odd->absoluteString().get());
    ASSERT_TRUE(reparsed);
    EXPECT_EQ(textOf(reparsed->path()), textOf(odd->path()));

    // Control characters are refused in every part.
    ZRef<ZString> bad = ZTestString("a\r\nb");
    EXPECT_FALSE(
        ZURL::URLWithComponents(bad.get(), ZTestString("h").get(), nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(
        ZURL::URLWithComponents(ZTestString("http").get(), bad.get(), nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(ZURL::URLWithComponents(ZTestString("http").get(), ZTestString("h").get(), nullptr, bad.get(), nullptr,
                                         nullptr, nullptr));
    EXPECT_FALSE(ZURL::URLWithComponents(ZTestString("http").get(), ZTestString("h").get(), nullptr, nullptr, bad.get(),
                                         nullptr, nullptr));
    EXPECT_FALSE(ZURL::URLWithComponents(ZTestString("http").get(), ZTestString("h").get(), nullptr, nullptr, nullptr,
                                         bad.get(), nullptr));
    EXPECT_FALSE(ZURL::URLWithComponents(ZTestString("http").get(), ZTestString("h").get(), nullptr, nullptr, nullptr,
                                         nullptr, bad.get()));
}

TEST(ZURL, ObjectOperations) {
    ZRef<ZURL> url = parse("http://h:81/p");
    EXPECT_STREQ(url->className(), "ZURL");
    EXPECT_EQ(ZConformsTo<ZURL>(url), url.get());
    EXPECT_NE(ZConformsTo<ZObject>(url), nullptr);
    EXPECT_EQ(ZConformsTo<ZString>(url), nullptr);
    EXPECT_FALSE(url->mutableCopy());
    ZRef<ZObject> copy = url->copy();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), url.get());
    EXPECT_TRUE(url->isEqual(copy.get()));
    EXPECT_EQ(url->hash(), copy->hash());
    // Equal URLs find each other as dictionary keys.
    ZRef<ZMutableDictionary> d = ZMutableDictionary::dictionary();
    EXPECT_TRUE(d->setObjectForKey(ZTestString("v").get(), url.get()).ok());
    EXPECT_TRUE(d->objectForKey(copy.get()));
}

TEST(ZURL, DefaultPorts) {
    const std::pair<const char*, int> known[] = {{"http", 80}, {"ws", 80},  {"https", 443}, {"wss", 443},
                                                 {"vnc", 5900}, {"ssh", 22}, {"rdp", 3389}};
    for (auto& [scheme, port] : known) {
        ZRef<ZNumber> n = ZURL::defaultPortForScheme(ZTestString(scheme).get());
        ASSERT_TRUE(n) << scheme;
        EXPECT_EQ(n->intValue(), port);
    }
    for (const char* scheme : {"ftp", "HTTP", "Https", "", "telnet"})
        EXPECT_FALSE(ZURL::defaultPortForScheme(ZTestString(scheme).get())) << scheme;
    EXPECT_FALSE(ZURL::defaultPortForScheme(nullptr));
}

// A default port fills in for a missing one, but only a port the text names
// counts as explicit; a copy keeps the difference.
TEST(ZURL, TellsAnExplicitPortFromADefaultOne) {
    const std::pair<const char*, bool> cases[] = {
        {"ws://127.0.0.1/t", false}, {"ws://127.0.0.1:80/t", true}, {"wss://h.example:443", true},
        {"wss://[::1]/t", false},    {"wss://[::1]:8443/t", true},   {"tcp://127.0.0.1", false},
    };
    for (auto& [text, isExplicit] : cases) {
        ZRef<ZURL> url = ZURL::URLWithString(ZTestString(text).get());
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(url->hasExplicitPort(), isExplicit) << text;
        ZRef<ZURL> copy(ZConformsTo<ZURL>(url->copy()));
        ASSERT_TRUE(copy) << text;
        EXPECT_EQ(copy->hasExplicitPort(), isExplicit) << text;
    }
}

std::string dump(const ZDictionary* d) {
    std::set<std::string> pairs;
    ZDictionaryIterator it(d, /*keys=*/true);
    ZRef<ZObject> value;
    while (ZRef<ZObject> key = it.nextPair(value))
        pairs.insert(std::string(ZConformsTo<ZString>(key)->UTF8String()) + "=" +
                     ZConformsTo<ZString>(value)->UTF8String());
    std::string out;
    for (const std::string& p : pairs)
        out += p + "\n";
    return out;
}

TEST(ZURL, QueryStringsAndDictionaries) {
    ZRef<ZMutableDictionary> d = ZURL::dictionaryWithQueryString(ZTestString("a=1&b&c=x+y&a=2").get());
    EXPECT_EQ(dump(d.get()), "a=2\nc=x y\n");
    EXPECT_EQ(ZURL::dictionaryWithQueryString(nullptr)->count(), 0u);
    EXPECT_EQ(ZURL::dictionaryWithQueryString(ZTestString("").get())->count(), 0u);
    EXPECT_EQ(dump(ZURL::dictionaryWithQueryString(ZTestString("k=a=b&=v&e=&%E2%82%AC=%41%2B").get()).get()),
              "=v\ne=\nk=a=b\n\xE2\x82\xAC=A+\n");

    // Strings with values are written key=value, anything else alone.
    ZRef<ZMutableDictionary> in = ZMutableDictionary::dictionary();
    EXPECT_TRUE(in->setObjectForKey(ZTestString("v w").get(), ZTestString("k").get()).ok());
    EXPECT_TRUE(in->setObjectForKey(ZNumber::numberWithInt(5).get(), ZTestString("n").get()).ok());
    EXPECT_TRUE(in->setObjectForKey(ZTestString("").get(), ZTestString("e").get()).ok());
    EXPECT_TRUE(in->setObjectForKey(ZTestString("skipped").get(), ZNumber::numberWithInt(7).get()).ok());
    std::string query = ZURL::queryStringWithDictionary(in.get())->UTF8String();
    std::set<std::string> parts;
    std::stringstream split(query);
    for (std::string part; std::getline(split, part, '&');)
        parts.insert(part);
    EXPECT_EQ(parts, (std::set<std::string>{"k=v+w", "n", "e"})) << query;
    EXPECT_EQ(query.size(), std::string("k=v+w&n&e").size()) << query;
    EXPECT_EQ(std::string(ZURL::queryStringWithDictionary(nullptr)->UTF8String()), "");

    // The parameters: the fragment's entries win.
    ZRef<ZURL> url = parse("http://h/p?a=1&b=2#b=3&c=4");
    EXPECT_EQ(dump(url->parameters().get()), "a=1\nb=3\nc=4\n");
    EXPECT_EQ(dump(parse("http://h/?a=1")->parameters().get()), "a=1\n");
    EXPECT_EQ(dump(parse("http://h/#c=4")->parameters().get()), "c=4\n");
    EXPECT_FALSE(parse("http://h/")->parameters());
}

// ---- Python's urllib.parse as the outside peer ------------------------------

// One line per URL: scheme, host (IPv6 in brackets), port (or the scheme's
// default, or -), raw path, unescaped path, query, fragment, user, password,
// fields separated by tabs; "-" for none.
const char* kPythonSplit = R"PY(
import sys
from urllib.parse import urlsplit, unquote_plus
DEFAULTS = {'http': 80, 'ws': 80, 'https': 443, 'wss': 443, 'vnc': 5900, 'ssh': 22, 'rdp': 3389}
for line in sys.stdin.read().split('\n'):
    if not line:
        continue
    u = urlsplit(line)
    host = u.hostname or ''
    if ':' in host:
        host = '[' + host + ']'
    port = u.port if u.port is not None else DEFAULTS.get(u.scheme)
    f = lambda v: '-' if v is None else str(v)
    print('\t'.join([u.scheme, host, f(port), u.path, unquote_plus(u.path), u.query, u.fragment,
                     f(u.username), f(u.password)]))
)PY";

TEST(ZURL, AgreesWithPythonUrllib) {
    // Lower-case schemes and hosts (Python lower-cases both), one "?" and
    // one "#" at most, numeric ports: where the two readings agree.
    const std::vector<std::string> urls = {
        "http://host:8080/a/b?x=1#top",
        "https://h/p",
        "http://h?q=1",
        "ftp://h",
        "ftp://h:21/",
        "http://user:pw@h:81/",
        "http://user@h/x",
        "http://[::1]:5900/",
        "http://[::1]/",
        "http://[fe80::1%25eth0]:81/x",
        "https://example.com/a%20b/c+d?k=v&k2=v%202#f",
        "ws://127.0.0.1:9000/socket?token=abc",
        "wss://gateway.example.net/tunnel",
        "ssh://admin@10.0.0.1",
        "rdp://desk:3390",
        "vnc://screen/",
        "http://h/%E2%82%AC/%C3%A9t%C3%A9",
        "http://h/a/b/../c/./d?",
        "http://h/path;params?q#",
        "http://h:0/",
        "http://h:65535/",
        "custom+scheme://host/p",
        "http://h/a:b@c",
    };
    std::string input;
    for (const std::string& u : urls)
        input += u + "\n";
    std::string inputPath = ZWriteTemporaryFile(input);
    std::string scriptPath = ZWriteTemporaryFile(kPythonSplit);
    ASSERT_FALSE(inputPath.empty());
    ASSERT_FALSE(scriptPath.empty());
    ZPeerOutput peer = ZRunPeerCommand("/usr/bin/python3 " + scriptPath + " < " + inputPath);
    std::remove(inputPath.c_str());
    std::remove(scriptPath.c_str());
    ASSERT_TRUE(peer.ok) << peer.text;
    std::vector<std::string> lines = peer.lines();
    ASSERT_EQ(lines.size(), urls.size());
    for (size_t i = 0; i < urls.size(); ++i) {
        SCOPED_TRACE(urls[i]);
        ZRef<ZURL> url = parse(urls[i]);
        ASSERT_TRUE(url);
        std::string port = url->port() ? std::to_string(url->port()->longLongValue()) : "-";
        // Python reports an absent query or fragment as "", like an empty one.
        auto orEmpty = [](const ZRef<ZString>& s) { return s ? std::string(s->UTF8String()) : std::string(); };
        std::string ours = ZStringToUTF8(url->scheme(), "-") + "\t" + ZStringToUTF8(url->host(), "-") + "\t" + port + "\t" +
                           ZStringToUTF8(url->percentEncodedPath(), "-") + "\t" + ZStringToUTF8(url->path(), "-") + "\t" +
                           orEmpty(url->query()) + "\t" + orEmpty(url->fragment()) + "\t" + ZStringToUTF8(url->user(), "-") +
                           "\t" + ZStringToUTF8(url->password(), "-");
        EXPECT_EQ(ours, lines[i]);
    }
}

// Where the two differ, our values are pinned.
TEST(ZURL, DiffersFromPythonWhereTheSystemDoes) {
    // Python splits at the first "?" and "#"; we split at the last.
    ZRef<ZURL> url = parse("http://h/p?a?b");
    EXPECT_EQ(textOf(url->path()), Text("/p?a"));
    EXPECT_EQ(textOf(url->query()), Text("b"));
    // Python keeps the case of neither scheme nor host; we keep both.
    url = parse("HTTP://Host.Example/");
    EXPECT_EQ(textOf(url->scheme()), Text("HTTP"));
    EXPECT_EQ(textOf(url->host()), Text("Host.Example"));
    EXPECT_FALSE(url->port());
    // Python accepts these; we refuse them.
    for (const char* text : {"mailto:x", "file:/x", "http://h:abc/", "http://h:/", "http://h/a\nb"})
        EXPECT_FALSE(parse(text)) << text;
    // An unescaped path decodes "+" as a space, as form data does.
    EXPECT_EQ(textOf(parse("http://h/a+b")->path()), Text("/a b"));
    // A port with white space and a sign is read as an integer.
    EXPECT_EQ(portOf(*parse("http://h:+81/")), 81);
}

// Python's parse_qsl reads the same pairs from every query whose parts all
// hold "=" and whose escapes are UTF-8; and it reads back what we write.
TEST(ZURL, QueryDictionariesAgreeWithPython) {
    const char* script = R"PY(
import sys
from urllib.parse import parse_qsl
for line in sys.stdin.read().split('\n'):
    if not line:
        continue
    pairs = dict(parse_qsl(line, keep_blank_values=True))
    print('|'.join(sorted(k + '=' + v for k, v in pairs.items())))
)PY";
    const std::vector<std::string> queries = {
        "a=1&b=2&a=3",
        "c=x+y&d=%20%2B%26%3D",
        "k=a=b&e=",
        "%E2%82%AC=%C3%A9t%C3%A9&emoji=%F0%9F%98%80",
        "q=100%25+sure",
    };
    // What we write must read back the same.
    ZRef<ZMutableDictionary> written = ZMutableDictionary::dictionary();
    EXPECT_TRUE(written->setObjectForKey(ZTestString("a b&c=d+e%f").get(), ZTestString("k 1").get()).ok());
    EXPECT_TRUE(written->setObjectForKey(ZTestString("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80").get(), ZTestString("\xE2\x82\xAC").get()).ok());
    EXPECT_TRUE(written->setObjectForKey(ZTestString("!'()*,-._|~").get(), ZTestString("safe").get()).ok());
    std::string ourQuery = ZURL::queryStringWithDictionary(written.get())->UTF8String();

    std::string input;
    for (const std::string& q : queries)
        input += q + "\n";
    input += ourQuery + "\n";
    std::string inputPath = ZWriteTemporaryFile(input);
    std::string scriptPath = ZWriteTemporaryFile(script);
    ZPeerOutput peer = ZRunPeerCommand("/usr/bin/python3 " + scriptPath + " < " + inputPath);
    std::remove(inputPath.c_str());
    std::remove(scriptPath.c_str());
    ASSERT_TRUE(peer.ok) << peer.text;
    std::vector<std::string> lines = peer.lines();
    ASSERT_EQ(lines.size(), queries.size() + 1);

    auto joined = [](const ZDictionary* d) {
        std::string text = dump(d);  // sorted "k=v\n" lines
        std::string out;
        for (char c : text)
            out += c == '\n' ? '|' : c;
        if (!out.empty())
            out.pop_back();
        return out;
    };
    for (size_t i = 0; i < queries.size(); ++i)
        EXPECT_EQ(joined(ZURL::dictionaryWithQueryString(ZTestString(queries[i].c_str()).get()).get()), lines[i])
            << queries[i];
    EXPECT_EQ(joined(written.get()), lines.back()) << ourQuery;
    EXPECT_EQ(joined(ZURL::dictionaryWithQueryString(ZTestString(ourQuery.c_str()).get()).get()), lines.back());
}

}  // namespace
