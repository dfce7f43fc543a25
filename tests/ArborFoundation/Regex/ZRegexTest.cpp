#include "ArborFoundation/Regex/ZRegex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Errors/ZError.h"
#include "ArborFoundation/Regex/ZRegexCache.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZTestStrings.h"

namespace {

std::vector<std::string> texts(const ZArray* array) {
    std::vector<std::string> out;
    for (uint64_t i = 0; array && i < array->count(); ++i)
        out.push_back(ZConformsTo<ZString>(array->objectAtIndexUnretained(i))->UTF8String());
    return out;
}

ZRef<ZRegex> compiled(const char* pattern, ZRegexOptions options = 0) {
    return ZRegex::regexWithPattern(ZTestString(pattern).get(), options);
}

// The "match" texts of allMatches, or {"<null>"}.
std::vector<std::string> allMatchTexts(ZRegex& regex, const ZString* subject) {
    ZRef<ZMutableArray> matches = regex.allMatchesInString(subject);
    if (!matches)
        return {"<null>"};
    std::vector<std::string> out;
    for (uint64_t i = 0; i < matches->count(); ++i) {
        ZDictionary* match = ZConformsTo<ZDictionary>(matches->objectAtIndexUnretained(i));
        out.push_back(match->stringForKey(ZTestString("match").get())->UTF8String());
    }
    return out;
}

struct FirstMatchCase {
    const char* pattern;
    ZRegexOptions options;
    const char* subject;
    std::vector<std::string> expected;  // empty: no match
};

TEST(ZRegex, FirstMatchReturnsTheMatchAndEveryGroup) {
    const FirstMatchCase cases[] = {
        // A group that took no part is the empty string.
        {"a(b)?(c)", 0, "ac", {"ac", "", "c"}},
        {"(\\d+)-(\\d+)", 0, "tel 555-1234 x", {"555-1234", "555", "1234"}},
        // Groups after the last one that matched are filled in.
        {"(a)|(b)", 0, "b", {"b", "", "b"}},
        {"(a)|(b)", 0, "a", {"a", "a", ""}},
        {"x", 0, "abc", {}},
        {"HELLO", 0x1 /* PCRE_CASELESS */, "say hello", {"hello"}},
        // UTF-16 mode: "." is one character, a surrogate pair included.
        {"^.(.)$", 0, "\xF0\x9F\x98\x80\xC3\xA9", {"\xF0\x9F\x98\x80\xC3\xA9", "\xC3\xA9"}},
        {"\\x{1F600}", 0, "a\xF0\x9F\x98\x80", {"\xF0\x9F\x98\x80"}},
        // Drive database style: model and firmware.
        {"^(ST\\d+)([A-Z]+)(\\d+)-(\\w+)$", 0, "ST2000DM008-2FR102",
         {"ST2000DM008-2FR102", "ST2000", "DM", "008", "2FR102"}},
    };
    for (const FirstMatchCase& c : cases) {
        SCOPED_TRACE(c.pattern);
        ZRef<ZRegex> regex = compiled(c.pattern, c.options);
        ASSERT_TRUE(regex);
        ZRef<ZMutableArray> match = regex->firstMatchInString(ZTestString(c.subject).get());
        ASSERT_TRUE(match);  // no match is an empty array, not null
        EXPECT_EQ(texts(match.get()), c.expected);
    }
}

TEST(ZRegex, FirstMatchInRangeSeesOnlyTheRange) {
    ZRef<ZRegex> regex = compiled("^b(.)");
    ZRef<ZString> subject = ZTestString("abcd");
    EXPECT_EQ(texts(regex->firstMatchInRange(subject.get(), ZMakeRange(1, 2), nullptr).get()),
              (std::vector<std::string>{"bc", "c"}));
    EXPECT_TRUE(texts(regex->firstMatchInRange(subject.get(), ZMakeRange(0, 4), nullptr).get()).empty());
    // A range past the end is clipped.
    EXPECT_EQ(texts(regex->firstMatchInRange(subject.get(), ZMakeRange(1, 100), nullptr).get()),
              (std::vector<std::string>{"bc", "c"}));
    EXPECT_TRUE(texts(regex->firstMatchInRange(subject.get(), ZMakeRange(99, 1), nullptr).get()).empty());
}

TEST(ZRegex, ManyGroupsAreNotCutShort) {
    // 35 groups: more than the 29 the stack vector holds.
    std::string pattern;
    std::string subject;
    for (int i = 0; i < 35; ++i) {
        pattern += "(.)";
        subject += static_cast<char>('A' + i);
    }
    ZRef<ZRegex> regex = compiled(pattern.c_str());
    ZRef<ZMutableArray> match = regex->firstMatchInString(ZTestString(subject.c_str()).get());
    std::vector<std::string> got = texts(match.get());
    ASSERT_EQ(got.size(), 36u);
    EXPECT_EQ(got[0], subject);
    EXPECT_EQ(got[35], std::string(1, static_cast<char>('A' + 34)));
    EXPECT_EQ(regex->captureCount(), 35);

    ZRef<ZMutableArray> all = regex->allMatchesInString(ZTestString(subject.c_str()).get());
    ASSERT_TRUE(all);
    ASSERT_EQ(all->count(), 1u);
    ZDictionary* first = ZConformsTo<ZDictionary>(all->objectAtIndexUnretained(0));
    EXPECT_EQ(first->arrayForKey(ZTestString("captures").get())->count(), 35u);
}

TEST(ZRegex, CompileFailuresAreReported) {
    ZDebugCapture capture;
    EXPECT_FALSE(compiled("a(b"));
    EXPECT_NE(capture.text().find("regex compile error at 3: missing )"), std::string::npos) << capture.text();

    ZRef<ZRegex> regex = ZRegex::regex();
    ZRef<ZError> error;
    EXPECT_EQ(regex->compile(ZTestString("[z-a]").get(), &error, 0), kZErrFail);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kZErrFail);
    EXPECT_FALSE(error->userInfo());
    EXPECT_FALSE(regex->isCompiled());
    // A NUL inside would cut the pattern short; a null pattern is no pattern.
    const ZChar withNul[] = {u'a', 0, u'b'};
    EXPECT_EQ(regex->compile(ZString::stringWithCharacters(withNul, 3).get(), nullptr, 0), kZErrFail);
    EXPECT_EQ(regex->compile(nullptr, nullptr, 0), kZErrFail);
    // An unpaired surrogate is not UTF-16.
    const ZChar lone[] = {u'a', 0xD800};
    EXPECT_EQ(regex->compile(ZString::stringWithCharacters(lone, 2).get(), nullptr, 0), kZErrFail);
    // Compiling again replaces the pattern.
    EXPECT_EQ(regex->compile(ZTestString("b+").get(), nullptr, 0), kZOK);
    EXPECT_EQ(texts(regex->firstMatchInString(ZTestString("abbc").get()).get()), (std::vector<std::string>{"bb"}));
    EXPECT_EQ(regex->compile(ZTestString("c").get(), nullptr, 0), kZOK);
    EXPECT_EQ(texts(regex->firstMatchInString(ZTestString("abbc").get()).get()), (std::vector<std::string>{"c"}));
}

TEST(ZRegex, MatchingErrorsGiveNull) {
    ZDebugCapture capture;
    // An unpaired surrogate in the subject is a matching error, not a crash.
    const ZChar lone[] = {u'a', 0xDC00, u'b'};
    ZRef<ZString> bad = ZString::stringWithCharacters(lone, 3);
    ZRef<ZRegex> regex = compiled("b");
    ZRef<ZError> error;
    EXPECT_FALSE(regex->firstMatchInRange(bad.get(), ZMakeRange(0, 3), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kZErrFail);
    EXPECT_NE(capture.text().find("Rematch fail with code -10"), std::string::npos) << capture.text();
    EXPECT_FALSE(regex->allMatchesInString(bad.get()));
    EXPECT_NE(capture.text().find("Matching error -10"), std::string::npos) << capture.text();
    // An expression that was never compiled matches nothing.
    EXPECT_FALSE(ZRegex::regex()->firstMatchInString(ZTestString("x").get()));
    EXPECT_FALSE(ZRegex::regex()->allMatchesInString(ZTestString("x").get()));
    EXPECT_FALSE(regex->firstMatchInString(nullptr));
}

// Catastrophic backtracking and deep recursion end with a matching error,
// quickly, instead of hanging or overflowing the stack.
TEST(ZRegex, HostilePatternsAndSubjectsAreBounded) {
    ZDebugCapture capture;
    struct Case {
        const char* pattern;
        std::string subject;
    };
    const Case cases[] = {
        {"^(a+)+$", std::string(40, 'a') + "!"},
        {"^(\\w+\\s?)*$", std::string(5000, 'x') + " !"},
        {"(?:a|b)*c", std::string(200000, 'a')},
        {"^(a|aa)+$", std::string(100000, 'a') + "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        ZRef<ZRegex> regex = compiled(c.pattern);
        ASSERT_TRUE(regex);
        ZRef<ZString> subject = ZTestString(c.subject.c_str());
        auto started = std::chrono::steady_clock::now();
        ZRef<ZError> error;
        ZRef<ZMutableArray> first = regex->firstMatchInRange(subject.get(), ZMakeRange(0, subject->length()), &error);
        ZRef<ZMutableArray> all = regex->allMatchesInString(subject.get());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        // Either bounded out (null, code -1) or answered; never a wrong hang.
        if (!first) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), kZErrFail);
        }
        (void)all;
    }
    // The classic one is always cut off by the limit.
    ZRef<ZError> error;
    EXPECT_FALSE(compiled("^(a+)+$")->firstMatchInRange(ZTestString((std::string(40, 'a') + "!").c_str()).get(),
                                                        ZMakeRange(0, 41), &error));
    EXPECT_TRUE(error);
}

TEST(ZRegex, AllMatchesWalksEveryMatchOnce) {
    struct Case {
        const char* pattern;
        ZRegexOptions options;
        std::string subject;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // Empty matches at 0, 1 and 2, and no endless loop.
        {"x*", 0, "ab", {"", "", ""}},
        {"a*", 0, "baaab", {"", "aaa", "", ""}},
        {"\\d+", 0, "a1b22c333", {"1", "22", "333"}},
        // Empty matches step over a whole surrogate pair.
        {"", 0, "\xF0\x9F\x98\x80z", {"", "", ""}},
        // A CR LF pair is one step when it is one newline.
        {"(*CRLF)", 0, "\r\n", {"", ""}},
        {"(*ANYCRLF)", 0, "\r\n", {"", ""}},
        {"(*LF)", 0, "\r\n", {"", "", ""}},
        {"(*ANYCRLF)(?m)^", 0, "a\r\nb\rc", {"", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        ZRef<ZRegex> regex = compiled(c.pattern, c.options);
        ASSERT_TRUE(regex);
        EXPECT_EQ(allMatchTexts(*regex, ZTestString(c.subject.c_str()).get()), c.expected);
    }
    // No match at all is null, and says so at debug level 3.
    ZDebugCapture capture;
    EXPECT_EQ(allMatchTexts(*compiled("q"), ZTestString("ab").get()), (std::vector<std::string>{"<null>"}));
    EXPECT_NE(capture.text().find("No match"), std::string::npos);
}

TEST(ZRegex, AllMatchesGivesCapturesAndNamedGroups) {
    ZRef<ZRegex> regex = compiled("(?<year>\\d{4})(-(?<month>\\d\\d))?");
    ZRef<ZMutableArray> matches = regex->allMatchesInString(ZTestString("in 2019 and 2020-07").get());
    ASSERT_TRUE(matches);
    ASSERT_EQ(matches->count(), 2u);
    ZDictionary* first = ZConformsTo<ZDictionary>(matches->objectAtIndexUnretained(0));
    ZDictionary* second = ZConformsTo<ZDictionary>(matches->objectAtIndexUnretained(1));
    EXPECT_STREQ(first->stringForKey(ZTestString("match").get())->UTF8String(), "2019");
    EXPECT_EQ(texts(first->arrayForKey(ZTestString("captures").get()).get()), (std::vector<std::string>{"2019"}));
    ZRef<ZDictionary> named = first->dictionaryForKey(ZTestString("named").get());
    ASSERT_TRUE(named);
    EXPECT_STREQ(named->stringForKey(ZTestString("year").get())->UTF8String(), "2019");
    EXPECT_STREQ(named->stringForKey(ZTestString("month").get())->UTF8String(), "");
    EXPECT_EQ(texts(second->arrayForKey(ZTestString("captures").get()).get()),
              (std::vector<std::string>{"2020", "-07", "07"}));
    EXPECT_STREQ(
        second->dictionaryForKey(ZTestString("named").get())->stringForKey(ZTestString("month").get())->UTF8String(),
        "07");

    // Without named groups the key is absent.
    ZDebugCapture capture;
    ZRef<ZMutableArray> plain = compiled("(\\d)")->allMatchesInString(ZTestString("1").get());
    ASSERT_TRUE(plain);
    EXPECT_FALSE(ZConformsTo<ZDictionary>(plain->objectAtIndexUnretained(0))->objectForKey(ZTestString("named").get()));
    EXPECT_NE(capture.text().find("No named substrings"), std::string::npos);

    // Within a range: offsets are the range's.
    ZRef<ZMutableArray> ranged = compiled("\\d+")->allMatchesInRange(ZTestString("12 34 56").get(), ZMakeRange(2, 4));
    ASSERT_TRUE(ranged);
    ASSERT_EQ(ranged->count(), 1u);
    ZDictionary* only = ZConformsTo<ZDictionary>(ranged->objectAtIndexUnretained(0));
    EXPECT_STREQ(only->stringForKey(ZTestString("match").get())->UTF8String(), "34");
}

TEST(ZRegex, ObjectOperations) {
    ZRef<ZRegex> regex = compiled("a");
    EXPECT_STREQ(regex->className(), "ZRegex");
    EXPECT_EQ(ZConformsTo<ZRegex>(regex), regex.get());
    EXPECT_EQ(ZConformsTo<ZRegexCache>(regex), nullptr);
    EXPECT_FALSE(regex->copy());
    EXPECT_TRUE(regex->isEqual(regex.get()));
    EXPECT_FALSE(regex->isEqual(compiled("a").get()));
}

TEST(ZRegexCache, CompilesEachPatternOnce) {
    EXPECT_EQ(ZClassFactory::shared()->implementationCount(true, ZRegexCache::kClassName), 1);
    ZRef<ZRegexCache> cache = ZSharedInstance<ZRegexCache>();
    ASSERT_TRUE(cache);
    EXPECT_STREQ(cache->className(), "ZRegexCache");
    EXPECT_EQ(ZConformsTo<ZRegexCache>(cache), cache.get());

    // A pattern this run has not cached yet (the cache lives for the process).
    static int s_run = 0;
    std::string text = "cache" + std::to_string(++s_run) + "-(\\d+)";
    uint64_t before = cache->count();
    ZRef<ZMutableString> pattern = ZMutableString::stringWithUTF8String(text.c_str());
    ZRef<ZRegex> a = ZRegexCache::regexWithPattern(pattern.get(), nullptr);
    ASSERT_TRUE(a);
    // The key is a copy: changing the caller's string does not move it.
    pattern->appendString(ZTestString("x").get());
    ZRef<ZRegex> b = ZRegexCache::regexWithPattern(ZTestString(text.c_str()).get(), nullptr);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(cache->count(), before + 1);
    std::string subject = "cache" + std::to_string(s_run) + "-42";
    EXPECT_EQ(texts(b->firstMatchInString(ZTestString(subject.c_str()).get()).get()),
              (std::vector<std::string>{subject, "42"}));

    // A failed compile stores nothing and reports the error.
    ZRef<ZError> error;
    EXPECT_FALSE(ZRegexCache::regexWithPattern(ZTestString("cache-(").get(), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kZErrFail);
    EXPECT_EQ(cache->count(), before + 1);
}

TEST(ZRegexCache, ServesSeveralThreads) {
    std::vector<std::thread> threads;
    std::vector<ZRegex*> seen(8, nullptr);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &seen] {
            for (int i = 0; i < 200; ++i) {
                std::string text = "thread-" + std::to_string(i % 10);
                ZRef<ZRegex> regex = ZRegexCache::regexWithPattern(ZTestString(text.c_str()).get(), nullptr);
                if (i == 0)
                    seen[t] = regex.get();
                ZRef<ZMutableArray> match = regex->firstMatchInString(ZTestString((text + "!").c_str()).get());
                EXPECT_EQ(match->count(), 1u);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (ZRegex* regex : seen)
        EXPECT_EQ(regex, seen[0]);
}

}  // namespace
