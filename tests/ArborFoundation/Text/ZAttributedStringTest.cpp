#include "ArborFoundation/Text/ZAttributedString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "ArborFoundation/Values/ZNumber.h"

namespace {

using Attributes = std::vector<std::pair<const char*, int>>;
struct Run {
    ZRange range;
    Attributes attributes;
};

ZRef<ZString> str(const char* text) { return ZString::stringWithUTF8String(text); }

ZRef<ZMutableDictionary> dict(const Attributes& attributes) {
    ZRef<ZMutableDictionary> d = ZMutableDictionary::dictionary();
    for (auto& [key, value] : attributes)
        EXPECT_TRUE(d->setIntegerForKey(value, str(key).get()).ok());
    return d;
}

// "{loc,len}{k:v,k:v}" per run, keys sorted.
std::string describeRuns(const ZAttributedString& s) {
    std::string out;
    ZRef<ZArray> attributes = s.attributes();
    for (uint64_t i = 0; i < s.runs().count(); ++i) {
        const ZRange& r = s.runs()[i];
        out += "{" + std::to_string(r.location) + "," + std::to_string(r.length) + "}{";
        ZDictionary* d = ZConformsTo<ZDictionary>(attributes->objectAtIndexUnretained(i));
        std::vector<std::string> entries;
        ZDictionaryIterator keys(d, /*keys=*/true);
        ZRef<ZObject> value;
        while (ZRef<ZObject> key = keys.nextPair(value))
            entries.push_back(ZStringToUTF8(key->description(), "<null>") + ":" + ZStringToUTF8(value->description(), "<null>"));
        std::sort(entries.begin(), entries.end());
        for (size_t j = 0; j < entries.size(); ++j)
            out += (j ? "," : "") + entries[j];
        out += "} ";
    }
    return out;
}

std::string describeRuns(const std::vector<Run>& runs) {
    std::string out;
    for (const Run& run : runs) {
        out += "{" + std::to_string(run.range.location) + "," + std::to_string(run.range.length) + "}{";
        std::vector<std::string> entries;
        for (auto& [key, value] : run.attributes)
            entries.push_back(std::string(key) + ":" + std::to_string(value));
        std::sort(entries.begin(), entries.end());
        for (size_t j = 0; j < entries.size(); ++j)
            out += (j ? "," : "") + entries[j];
        out += "} ";
    }
    return out;
}

// A mutable attributed string of the text with the given runs.
ZRef<ZMutableAttributedString> build(const char* characters, const std::vector<Run>& runs) {
    ZRef<ZMutableAttributedString> s = ZMutableAttributedString::attributedStringWithString(str(characters).get());
    for (const Run& run : runs)
        s->setAttributes(dict(run.attributes).get(), run.range);
    EXPECT_EQ(describeRuns(*s), describeRuns(runs)) << "building";
    return s;
}

const char* const kText15 = "abcdefghijklmno";

TEST(ZAttributedStringTest, PlainStringHasNoRuns) {
    ZRef<ZAttributedString> s = ZAttributedString::attributedStringWithString(str("Hi there").get());
    EXPECT_EQ(s->runs().count(), 0u);
    EXPECT_EQ(s->attributes()->count(), 0u);
    for (uint64_t i = 0; i < 10; ++i)
        EXPECT_FALSE(s->attributesAtIndex(i, nullptr));
    EXPECT_EQ(ZStringToUTF8(s->description(), "<null>"), "Hi there[]");
    EXPECT_EQ(s->length(), 8u);

    ZRef<ZAttributedString> nothing = ZAttributedString::attributedString();
    EXPECT_FALSE(nothing->string());
    EXPECT_FALSE(nothing->attributes());
    EXPECT_EQ(nothing->length(), 0u);
    EXPECT_EQ(ZStringToUTF8(nothing->description(), "<null>"), "[]");
    EXPECT_FALSE(nothing->runEnumerator()->nextObject());
}

TEST(ZAttributedStringTest, RunLookups) {
    ZRef<ZMutableAttributedString> s = build(kText15, {{{0, 5}, {{"a", 1}}}, {{10, 5}, {{"b", 2}}}});
    struct Case {
        uint64_t x;
        uint64_t at, before, after;  // runIndexAtLocation, around -1, around +1
    };
    const Case cases[] = {
        {0, 0, 0, 0}, {4, 0, 0, 0}, {5, ZNotFound, 1, 0}, {7, ZNotFound, 1, 0},
        {10, 1, 1, 1}, {14, 1, 1, 1}, {15, ZNotFound, ZNotFound, 1}, {20, ZNotFound, ZNotFound, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s->runIndexAtLocation(c.x), c.at) << c.x;
        EXPECT_EQ(s->runIndexAround(c.x, -1), c.before) << c.x;
        EXPECT_EQ(s->runIndexAround(c.x, 1), c.after) << c.x;
        EXPECT_EQ(s->runIndexAround(c.x, 0), ZNotFound) << c.x;
    }
    ZRange range{99, 99};
    ZRef<ZDictionary> d = s->attributesAtIndex(12, &range);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->intForKey(str("b").get()), 2);
    EXPECT_EQ(range, (ZRange{10, 5}));
    range = {99, 99};
    EXPECT_FALSE(s->attributesAtIndex(7, &range));
    EXPECT_EQ(range, (ZRange{99, 99}));
    // The mutable string answers the run's own dictionary.
    ZRef<ZMutableDictionary> own = s->attributesAtIndex(0, nullptr);
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->setIntegerForKey(9, str("z").get()).ok());
    EXPECT_EQ(s->attributesAtIndex(3, nullptr)->intForKey(str("z").get()), 9);
}

struct EditCase {
    const char* name;
    const char* characters;
    std::vector<Run> start;
    std::function<void(ZMutableAttributedString&)> edit;
    std::vector<Run> expected;
    const char* expectedText;
};

TEST(ZAttributedStringTest, EditsKeepRunsConsistent) {
    const EditCase cases[] = {
        {"setAttributes joins equal neighbours", kText15, {{{0, 5}, {{"a", 1}}}, {{10, 5}, {{"a", 1}}}},
         [](ZMutableAttributedString& s) { s.setAttributes(dict({{"a", 1}}).get(), {5, 5}); },
         {{{0, 15}, {{"a", 1}}}}, kText15},
        {"setAttributes replaces what was there", kText15, {{{0, 10}, {{"a", 1}, {"b", 2}}}},
         [](ZMutableAttributedString& s) { s.setAttributes(dict({{"c", 3}}).get(), {2, 3}); },
         {{{0, 2}, {{"a", 1}, {"b", 2}}}, {{2, 3}, {{"c", 3}}}, {{5, 5}, {{"a", 1}, {"b", 2}}}}, kText15},
        {"addAttributes inside one run", "abcdefghij", {{{0, 10}, {{"a", 1}}}},
         [](ZMutableAttributedString& s) { s.addAttributes(dict({{"b", 2}}).get(), {3, 4}); },
         {{{0, 3}, {{"a", 1}}}, {{3, 4}, {{"a", 1}, {"b", 2}}}, {{7, 3}, {{"a", 1}}}}, "abcdefghij"},
        {"addAttributes fills gaps only up to the range end", "abcdefghijklmnopqrst",
         {{{0, 5}, {{"a", 1}}}, {{10, 5}, {{"a", 1}}}},
         [](ZMutableAttributedString& s) { s.addAttributes(dict({{"b", 2}}).get(), {3, 15}); },
         {{{0, 3}, {{"a", 1}}},
          {{3, 2}, {{"a", 1}, {"b", 2}}},
          {{5, 5}, {{"b", 2}}},
          {{10, 5}, {{"a", 1}, {"b", 2}}},
          {{15, 3}, {{"b", 2}}}},
         "abcdefghijklmnopqrst"},
        {"addAttribute takes the new value of an equal key", "abcdefghij", {{{0, 10}, {{"a", 1}}}},
         [](ZMutableAttributedString& s) { s.addAttribute(str("a").get(), ZNumber::numberWithInt(5).get(), {0, 10}); },
         {{{0, 10}, {{"a", 5}}}}, "abcdefghij"},
        {"removeAttribute of the only key removes the run", kText15, {{{0, 5}, {{"a", 1}}}, {{5, 5}, {{"b", 2}}}},
         [](ZMutableAttributedString& s) { s.removeAttribute(str("a").get(), {0, 15}); },
         {{{5, 5}, {{"b", 2}}}}, kText15},
        {"removeAttribute over part of a run", kText15, {{{0, 10}, {{"a", 1}, {"b", 2}}}},
         [](ZMutableAttributedString& s) { s.removeAttribute(str("b").get(), {4, 2}); },
         {{{0, 4}, {{"a", 1}, {"b", 2}}}, {{4, 2}, {{"a", 1}}}, {{6, 4}, {{"a", 1}, {"b", 2}}}}, kText15},
        {"deleting a whole run joins its neighbours", kText15,
         {{{0, 5}, {{"a", 1}}}, {{5, 5}, {{"b", 2}}}, {{10, 5}, {{"a", 1}}}},
         [](ZMutableAttributedString& s) { s.deleteCharactersInRange({5, 5}); },
         {{{0, 10}, {{"a", 1}}}}, "abcdeklmno"},
        {"deleting in a gap moves later runs back", kText15, {{{0, 3}, {{"a", 1}}}, {{10, 5}, {{"b", 2}}}},
         [](ZMutableAttributedString& s) { s.deleteCharactersInRange({4, 3}); },
         {{{0, 3}, {{"a", 1}}}, {{7, 5}, {{"b", 2}}}}, "abcdhijklmno"},
        {"deleting across runs trims them", kText15, {{{0, 5}, {{"a", 1}}}, {{5, 10}, {{"b", 2}}}},
         [](ZMutableAttributedString& s) { s.deleteCharactersInRange({3, 4}); },
         {{{0, 3}, {{"a", 1}}}, {{3, 8}, {{"b", 2}}}}, "abchijklmno"},
        {"deleting everything leaves no run", kText15, {{{0, 5}, {{"a", 1}}}, {{5, 10}, {{"b", 2}}}},
         [](ZMutableAttributedString& s) { s.deleteCharactersInRange({0, 15}); }, {}, ""},
        {"insertAttributedString splits the run it lands in", "abcdefghij", {{{0, 10}, {{"a", 1}}}},
         [](ZMutableAttributedString& s) {
             ZRef<ZAttributedString> other =
                 ZAttributedString::attributedStringWithStringAttributes(str("XYZ").get(), dict({{"c", 3}}).get());
             s.insertAttributedString(other.get(), 5);
         },
         {{{0, 5}, {{"a", 1}}}, {{5, 3}, {{"c", 3}}}, {{8, 5}, {{"a", 1}}}}, "abcdeXYZfghij"},
        {"inserting equal attributes merges", "abcdefghij", {{{0, 10}, {{"a", 1}}}},
         [](ZMutableAttributedString& s) {
             s.insertAttributedString(build("XY", {{{0, 2}, {{"a", 1}}}}).get(), 10);
         },
         {{{0, 12}, {{"a", 1}}}}, "abcdefghijXY"},
        {"appendAttributedString of plain text adds no run", "abc", {{{0, 3}, {{"a", 1}}}},
         [](ZMutableAttributedString& s) {
             s.appendAttributedString(ZAttributedString::attributedStringWithString(str("de").get()).get());
         },
         {{{0, 3}, {{"a", 1}}}}, "abcde"},
        {"replaceCharactersInRange gives the new text an empty run", "abcdefghij", {{{0, 10}, {{"a", 1}}}},
         [](ZMutableAttributedString& s) { s.replaceCharactersInRange({2, 3}, str("XYZW").get()); },
         {{{0, 2}, {{"a", 1}}}, {{2, 4}, {}}, {{6, 5}, {{"a", 1}}}}, "abXYZWfghij"},
        {"replaceCharactersInRange with nothing deletes", "abcdefghij", {{{0, 10}, {{"a", 1}}}},
         [](ZMutableAttributedString& s) { s.replaceCharactersInRange({2, 3}, nullptr); },
         {{{0, 7}, {{"a", 1}}}}, "abfghij"},
        {"replace with an attributed string", "abcdefghij", {{{0, 10}, {{"a", 1}}}},
         [](ZMutableAttributedString& s) {
             s.replaceCharactersInRangeWithAttributedString({0, 8}, build("Q", {{{0, 1}, {{"q", 1}}}}).get());
         },
         {{{0, 1}, {{"q", 1}}}, {{1, 2}, {{"a", 1}}}}, "Qij"},
        {"ranges past the end are clipped", "abcde", {{{0, 2}, {{"a", 1}}}},
         [](ZMutableAttributedString& s) {
             s.addAttributes(dict({{"b", 2}}).get(), {3, 100});
             s.deleteCharactersInRange({4, 100});
             s.deleteCharactersInRange({100, 5});
             s.setAttributes(dict({{"c", 3}}).get(), {UINT64_MAX, UINT64_MAX});
             s.insertAttributedString(build("Z", {}).get(), 1000);
         },
         {{{0, 2}, {{"a", 1}}}, {{3, 1}, {{"b", 2}}}}, "abcdZ"},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<ZMutableAttributedString> s = build(c.characters, c.start);
        c.edit(*s);
        EXPECT_EQ(describeRuns(*s), describeRuns(c.expected));
        EXPECT_EQ(ZStringToUTF8(s->string(), "<null>"), c.expectedText);
    }
}

TEST(ZAttributedStringTest, EveryRunOwnsItsDictionary) {
    ZRef<ZMutableAttributedString> s = build("abcdefghijklmnopqrst", {{{0, 5}, {{"a", 1}}}, {{10, 5}, {{"a", 1}}}});
    s->addAttributes(dict({{"b", 2}}).get(), {3, 15});
    ZRef<ZMutableDictionary> gap1 = s->attributesAtIndex(5, nullptr);
    ZRef<ZMutableDictionary> gap2 = s->attributesAtIndex(15, nullptr);
    ASSERT_TRUE(gap1 && gap2);
    EXPECT_NE(gap1.get(), gap2.get());
    ZRef<ZMutableDictionary> given = dict({{"g", 7}});
    ZRef<ZMutableAttributedString> t = build("abcdefghij", {{{4, 2}, {{"a", 1}}}});
    t->setAttributes(given.get(), {0, 10});
    EXPECT_NE(t->attributesAtIndex(0, nullptr).get(), given.get());
    EXPECT_TRUE(given->setIntegerForKey(8, str("g").get()).ok());
    EXPECT_EQ(t->attributesAtIndex(0, nullptr)->intForKey(str("g").get()), 7);
}

TEST(ZAttributedStringTest, InsertingOrReplacingWithItself) {
    ZRef<ZMutableAttributedString> s = build("abc", {{{0, 1}, {{"a", 1}}}});
    s->insertAttributedString(s.get(), 3);
    EXPECT_EQ(ZStringToUTF8(s->string(), "<null>"), "abcabc");
    EXPECT_EQ(describeRuns(*s), describeRuns({{{0, 1}, {{"a", 1}}}, {{3, 1}, {{"a", 1}}}}));
    s->replaceCharactersInRangeWithAttributedString({1, 4}, s.get());
    EXPECT_EQ(ZStringToUTF8(s->string(), "<null>"), "aabcabcc");
    s->replaceCharactersInRange({0, 1}, s->string().get());
    EXPECT_EQ(ZStringToUTF8(s->string(), "<null>"), "aabcabccabcabcc");
    s->setAttributedString(s.get());
    EXPECT_EQ(ZStringToUTF8(s->string(), "<null>"), "aabcabccabcabcc");
}

TEST(ZAttributedStringTest, Description) {
    ZRef<ZDictionary> kv = ZDictionary::dictionaryWithObjectForKey(str("v").get(), str("k").get());
    ZRef<ZAttributedString> s = ZAttributedString::attributedStringWithStringAttributes(str("Hello").get(), kv.get());
    ZRef<ZMutableAttributedString> m = ZMutableAttributedString::attributedStringWithAttributedString(s.get());
    m->appendAttributedString(ZAttributedString::attributedStringWithString(str(" world").get()).get());
    EXPECT_EQ(ZStringToUTF8(m->description(), "<null>"), "<r 0:5 k:v>Hello</r> world[0:5 ]");
    m->addAttribute(str("n").get(), ZNumber::numberWithInt(3).get(), {6, 2});
    EXPECT_EQ(ZStringToUTF8(m->description(), "<null>"), "<r 0:5 k:v>Hello</r> <r 6:2 n:3>wo</r>rld[0:5 6:2 ]");
}

TEST(ZAttributedStringTest, CopiesAreEqualAndIndependent) {
    ZRef<ZMutableAttributedString> source = build(kText15, {{{0, 5}, {{"a", 1}}}, {{8, 2}, {{"b", 2}}}});
    ZRef<ZObject> copy = source->copy();
    ZRef<ZObject> mutableCopy = source->mutableCopy();
    EXPECT_STREQ(copy->className(), "ZAttributedString");
    EXPECT_STREQ(mutableCopy->className(), "ZMutableAttributedString");
    EXPECT_EQ(ZConformsTo<ZMutableAttributedString>(copy), nullptr);
    EXPECT_NE(ZConformsTo<ZAttributedString>(mutableCopy), nullptr);
    EXPECT_TRUE(copy->isEqual(source.get()));
    EXPECT_TRUE(mutableCopy->isEqual(source.get()));
    EXPECT_TRUE(source->isEqual(copy.get()));
    EXPECT_EQ(copy->hash(), source->hash());
    EXPECT_FALSE(source->isEqual(nullptr));
    EXPECT_FALSE(source->isEqual(str("abc").get()));

    ZMutableAttributedString* changed = ZConformsTo<ZMutableAttributedString>(mutableCopy);
    EXPECT_TRUE(changed->attributesAtIndex(0, nullptr)->setIntegerForKey(5, str("a").get()).ok());
    EXPECT_EQ(source->attributesAtIndex(0, nullptr)->intForKey(str("a").get()), 1);
    EXPECT_FALSE(changed->isEqual(source.get()));

    // An immutable copy keeps the text it was made with.
    source->deleteCharactersInRange({0, 10});
    ZAttributedString* frozen = ZConformsTo<ZAttributedString>(copy);
    EXPECT_EQ(ZStringToUTF8(frozen->string(), "<null>"), kText15);
    EXPECT_EQ(describeRuns(*frozen), describeRuns({{{0, 5}, {{"a", 1}}}, {{8, 2}, {{"b", 2}}}}));
}

TEST(ZAttributedStringTest, SubstringKeepsThePartsOfRunsInside) {
    ZRef<ZMutableAttributedString> s = build(kText15, {{{0, 5}, {{"a", 1}}}, {{8, 4}, {{"b", 2}}}});
    ZRef<ZAttributedString> sub = s->attributedSubstringFromRange({3, 7});
    EXPECT_EQ(ZStringToUTF8(sub->string(), "<null>"), "defghij");
    EXPECT_EQ(describeRuns(*sub), describeRuns({{{0, 2}, {{"a", 1}}}, {{5, 2}, {{"b", 2}}}}));
    EXPECT_EQ(ZStringToUTF8(s->attributedSubstringFromRange({12, 100})->string(), "<null>"), "mno");
    EXPECT_EQ(s->attributedSubstringFromRange({5, 3})->runs().count(), 0u);
}

TEST(ZAttributedStringTest, EnumeratorWalksTheRunsInOrder) {
    ZRef<ZMutableAttributedString> s = build(kText15, {{{0, 5}, {{"a", 1}}}, {{8, 2}, {{"b", 2}}}});
    ZRef<ZAttributedStringEnumerator> runs = s->runEnumerator();
    EXPECT_STREQ(runs->className(), "ZAttributedStringEnumerator");
    EXPECT_EQ(ZConformsTo<ZEnumerator>(runs), static_cast<ZEnumerator*>(runs.get()));
    EXPECT_EQ(runs->lastRunRange(), (ZRange{ZNotFound, 0}));
    ZRef<ZObject> first = runs->nextObject();
    ASSERT_TRUE(first);
    EXPECT_EQ(ZConformsTo<ZDictionary>(first)->intForKey(str("a").get()), 1);
    EXPECT_EQ(runs->lastRunRange(), (ZRange{0, 5}));
    // It sees a run added meanwhile.
    s->addAttribute(str("c").get(), ZNumber::numberWithInt(3).get(), {12, 2});
    ZRef<ZObject> second = runs->nextObject();
    ASSERT_TRUE(second);
    EXPECT_EQ(ZConformsTo<ZDictionary>(second)->intForKey(str("b").get()), 2);
    ZRef<ZObject> third = runs->nextObject();
    ASSERT_TRUE(third);
    EXPECT_EQ(runs->lastRunRange(), (ZRange{12, 2}));
    EXPECT_FALSE(runs->nextObject());
    EXPECT_FALSE(runs->nextObject());

    // The enumerator keeps its attributed string alive.
    ZRef<ZAttributedStringEnumerator> orphan = s->runEnumerator();
    s = nullptr;
    EXPECT_TRUE(orphan->nextObject());
}

TEST(ZAttributedStringTest, FactoriesOfTheMutableClassCopy) {
    ZRef<ZMutableString> characters = ZMutableString::stringWithString(str("abc").get());
    ZRef<ZMutableDictionary> attributes = dict({{"a", 1}});
    ZRef<ZMutableAttributedString> s =
        ZMutableAttributedString::attributedStringWithStringAttributes(characters.get(), attributes.get());
    characters->appendString(str("d").get());
    EXPECT_TRUE(attributes->setIntegerForKey(2, str("a").get()).ok());
    EXPECT_EQ(ZStringToUTF8(s->string(), "<null>"), "abc");
    EXPECT_EQ(describeRuns(*s), describeRuns({{{0, 3}, {{"a", 1}}}}));
    EXPECT_EQ(s->mutableString(), s->string().get());
    EXPECT_EQ(ZStringToUTF8(ZMutableAttributedString::attributedStringWithString(nullptr)->string(), "<null>"), "");
    EXPECT_EQ(ZMutableAttributedString::attributedStringWithAttributedString(nullptr)->length(), 0u);

    ZRef<ZAttributedString> shared = ZAttributedString::attributedStringWithStringAttributes(str("xy").get(), nullptr);
    EXPECT_EQ(shared->runs().count(), 0u);
    ZRef<ZMutableAttributedString> replaced = build("zzz", {{{0, 1}, {{"z", 1}}}});
    replaced->setAttributedString(s.get());
    EXPECT_TRUE(replaced->isEqual(s.get()));
}

}  // namespace
