#include "ArborFoundation/PropertyList/ZPropertyList.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ArborFoundation/Values/ZNull.h"
#include "ArborFoundation/PropertyList/ZPropertyListTestSupport.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZNestedListPython.h"
#include "Support/ZPeerCommand.h"

using namespace ZPropertyListTestSupport;

namespace {

ZNumber* numberOf(const Object& object) { return ZConformsTo<ZNumber>(object.get()); }

// A byte list of a single object as the top object.
Bytes single(const Bytes& object) { return makeList({object}); }

// A list whose top object starts at its very last byte: the low byte of the
// table offset, made equal to the marker by padding before the table.
Bytes markerAtEnd(uint8_t marker) {
    Bytes list = makeList({Bytes(marker - 8, 0)});
    list[list.size() - 33] = static_cast<uint8_t>(list.size() - 1);  // the offset of object 0
    return list;
}

TEST(ZPropertyListTest, ReadsNumbersThroughTheirFactories) {
    struct Case {
        const char* object;
        int64_t value;
        ZNumberType type;  // after the factory's narrowing
    } cases[] = {
        {"10 FF", 255, ZNumberTypeInt32},
        {"11 01 00", 256, ZNumberTypeInt32},
        {"12 00 01 00 00", 65536, ZNumberTypeInt32},
        {"12 FF FF FF FF", 0xFFFFFFFF, ZNumberTypeUInt32},
        {"12 80 00 00 00", 0x80000000, ZNumberTypeUInt32},
        {"13 FF FF FF FF FF FF FF FF", -1, ZNumberTypeInt32},
        {"13 00 00 00 01 00 00 00 00", 4294967296, ZNumberTypeInt64},
        {"14 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 05", 5, ZNumberTypeInt32},
        // The first 8 of 16 bytes are not part of the value.
        {"14 FF FF FF FF FF FF FF FF 00 00 00 00 00 00 00 07", 7, ZNumberTypeInt32},
        {"14 00 00 00 00 00 00 00 00 FF FF FF FF FF FF FF FF", -1, ZNumberTypeUInt64},
    };
    for (const Case& c : cases) {
        Object back = read(single(fromHex(c.object)));
        ASSERT_TRUE(numberOf(back)) << c.object;
        EXPECT_EQ(numberOf(back)->longLongValue(), c.value) << c.object;
        EXPECT_EQ(numberOf(back)->numberType(), c.type) << c.object;
    }

    Object f = read(single(fromHex("22 3F C0 00 00")));
    EXPECT_EQ(numberOf(f)->numberType(), ZNumberTypeFloat);
    EXPECT_EQ(numberOf(f)->floatValue(), 1.5f);
    Object d = read(single(fromHex("23 C0 04 00 00 00 00 00 00")));
    EXPECT_EQ(numberOf(d)->numberType(), ZNumberTypeDouble);
    EXPECT_EQ(numberOf(d)->doubleValue(), -2.5);
    Object t = read(single(fromHex("09")));
    EXPECT_EQ(numberOf(t)->numberType(), ZNumberTypeBool);
    EXPECT_TRUE(numberOf(t)->boolValue());
    EXPECT_FALSE(numberOf(read(single(fromHex("08"))))->boolValue());
}

TEST(ZPropertyListTest, RoundTripsEveryKind) {
    Object graph = D({
        {S("string"), S("hello")},
        {S("empty"), S("")},
        {S("unicode"), U(u"caf\u00E9 \u4E2D\u6587 \xD83D\xDE00")},
        {S("long"), S("a string longer than fourteen characters")},
        {S("numbers"), A({I(0), I(-1), I(255), I(256), I(70000), I(INT64_MIN), I(INT64_MAX),
                          ZNumber::numberWithUnsignedLongLong(UINT64_MAX), ZNumber::numberWithFloat(0.25f),
                          Dbl(1e300), Dbl(-0.0), Dbl(INFINITY), B(true), B(false)})},
        {S("date"), Date(-1234567.5)},
        {S("data"), Data(Bytes(1000, 0xAB))},
        {S("set"), Set({S("x"), I(3), A({})})},
        {S("nested"), D({{S("deeper"), D({{S("deepest"), A({D({})})}})}})},
        {I(42), S("a number key")},
    });
    for (bool unique : {true, false}) {
        Object back = read(write(graph, unique));
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->isEqual(graph.get()));
        EXPECT_TRUE(ZConformsTo<ZDictionary>(back.get()));
    }
    // The date keeps its seconds since 2001.
    Object back = read(write(graph));
    ZRef<ZDate> date = ZConformsTo<ZDictionary>(back.get())->objectForKeyOfClass<ZDate>(S("date").get());
    ASSERT_TRUE(date);
    EXPECT_EQ(date->intervalSinceReferenceDate(), -1234567.5);
    EXPECT_EQ(date->timeIntervalSince1970(), 978307200.0 - 1234567.5);
}

TEST(ZPropertyListTest, HeaderAndTrailerChecks) {
    const Bytes good = write(D({{S("a"), I(1)}}));
    ASSERT_TRUE(read(good));
    auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        Bytes list = good;
        std::copy(bytes.begin(), bytes.end(), list.begin() + static_cast<std::ptrdiff_t>(at));
        return list;
    };
    const size_t t = good.size() - 32;
    struct Case {
        const char* name;
        Bytes list;
        bool accepted;
    } cases[] = {
        {"eighth header byte another digit", patched(7, {'1'}), true},
        {"eighth header byte anything", patched(7, {'x'}), true},
        {"38 bytes", Bytes(good.begin(), good.begin() + 38), false},
        {"bad magic", patched(0, {'B'}), false},
        {"object count 0", patched(t + 15, {0}), false},
        {"object count 2^31", patched(t + 8, {0, 0, 0, 0, 0x80, 0, 0, 3}), false},
        {"top equals count", patched(t + 23, {3}), false},
        {"top below count", patched(t + 23, {2}), true},
        {"table offset 8", patched(t + 31, {8}), false},
        {"table offset at the trailer", patched(t + 31, {18}), false},
        {"table offset 2^31", patched(t + 24, {0, 0, 0, 0, 0x80, 0, 0, 0x0F}), false},
        {"offset width 0", patched(t + 6, {0}), false},
        {"reference width 0", patched(t + 7, {0}), false},
        {"offset width 9", patched(t + 6, {9}), false},
        {"reference width 9", patched(t + 7, {9}), false},
        {"table runs into the trailer", patched(t + 6, {2}), false},
        {"count past the table", patched(t + 15, {4}), false},
    };
    ZDebugCapture capture;
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<bool>(read(c.list)), c.accepted) << c.name;
    // Header and trailer refusals print nothing.
    EXPECT_EQ(capture.text(), "");
    EXPECT_FALSE(ZPropertyList::propertyListWithBytes(nullptr, 100));
    EXPECT_FALSE(ZPropertyList::propertyListWithData(nullptr));
}

TEST(ZPropertyListTest, MalformedObjectsAreRefusedWithTheirMessage) {
    struct Case {
        const char* name;
        Bytes list;
        const char* message;
    } cases[] = {
        {"32-byte integer", single(fromHex("15 00")), "int bigger than 16 bytes in bin plist"},
        {"2-byte real", single(fromHex("21 00 00")), "float less than 4 or bigger than 8 bytes in bin plist"},
        {"16-byte real", single(fromHex("24 00")), "float less than 4 or bigger than 8 bytes in bin plist"},
        {"marker 0x30", single(fromHex("30 00")), "unknown encoding in bin plist"},
        {"marker 0x0F", single(fromHex("0F")), "unknown encoding in bin plist"},
        {"marker 0x70", single(fromHex("70")), "unknown encoding in bin plist"},
        {"marker 0xB0", single(fromHex("B0")), "unknown encoding in bin plist"},
        {"marker 0xF0", single(fromHex("F0")), "unknown encoding in bin plist"},
        {"reference equal to the count", makeList({fromHex("A1 02"), fromHex("10 01")}), "ZPropertyList: out of bounds"},
        {"count not an integer", single(fromHex("4F 50 00")), "ZPropertyList: bad int"},
        {"count of 16 bytes", single(fromHex("4F 14 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00")),
         "ZPropertyList: bad int"},
        {"dictionary value fails", makeList({fromHex("D1 01 02"), fromHex("51 61"), fromHex("15")}),
         "ZPropertyList: fail"},
        {"8-bit string not UTF-8", single(fromHex("52 C3 28")), "ZPropertyList: bad string"},
        // Everything below lies past the end of the bytes.
        {"integer cut short", markerAtEnd(0x13), "ZPropertyList: out of bounds"},
        {"float cut short", markerAtEnd(0x22), "ZPropertyList: out of bounds"},
        {"double cut short", markerAtEnd(0x23), "ZPropertyList: out of bounds"},
        {"date cut short", markerAtEnd(0x33), "ZPropertyList: out of bounds"},
        {"count cut short", markerAtEnd(0x5F), "ZPropertyList: out of bounds"},
        {"data past the end", single(fromHex("4F 13 7F FF FF FF FF FF FF FF")), "ZPropertyList: out of bounds"},
        {"huge UTF-16 count", single(fromHex("6F 13 80 00 00 00 00 00 00 01")), "ZPropertyList: out of bounds"},
        {"string past the end", single(fromHex("5F 11 01")), "ZPropertyList: out of bounds"},
        {"array past the end", single(fromHex("AF 12 00 10 00 00")), "ZPropertyList: out of bounds"},
        {"dictionary past the end", single(fromHex("DF 13 7F FF FF FF FF FF FF FF")), "ZPropertyList: out of bounds"},
        {"object offset past the end", [] {
             Bytes list = makeList({fromHex("A1 01"), fromHex("10 01")});
             list[list.size() - 32 - 1] = 0xF0;  // offset of object 1
             return list;
         }(),
         "ZPropertyList: out of bounds"},
    };
    for (const Case& c : cases) {
        ZDebugCapture capture;
        EXPECT_FALSE(read(c.list)) << c.name;
        EXPECT_EQ(capture.count(c.message), 1u) << c.name << ": " << capture.text();
    }
}

TEST(ZPropertyListTest, NullAndUIDObjectsAreNoObject) {
    // As the top object: null. Inside containers: left out.
    EXPECT_FALSE(read(single(fromHex("00"))));
    EXPECT_FALSE(read(single(fromHex("80 FF"))));
    Object array = read(makeList({fromHex("A4 01 02 03 04"), fromHex("00"), fromHex("10 05"), fromHex("8F"), fromHex("09")}));
    ASSERT_TRUE(array);
    EXPECT_TRUE(array->isEqual(A({I(5), B(true)}).get()));
    // A dictionary pair with a null key or value is left out.
    Object dictionary = read(makeList({fromHex("D2 01 02 03 04"), fromHex("51 61"), fromHex("00"), fromHex("80"),
                                       fromHex("10 02")}));
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(ZConformsTo<ZDictionary>(dictionary.get())->count(), 0u);
}

TEST(ZPropertyListTest, ContainersFollowTheirReferences) {
    // A later equal key replaces the earlier value.
    Object dictionary = read(makeList({fromHex("D2 01 01 02 03"), fromHex("51 6B"), fromHex("10 01"), fromHex("10 02")}));
    ASSERT_TRUE(dictionary);
    EXPECT_TRUE(dictionary->isEqual(D({{S("k"), I(2)}}).get()));
    // Sets collapse equal members.
    Object set = read(makeList({fromHex("C3 01 01 02"), fromHex("51 6B"), fromHex("10 01")}));
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->isEqual(Set({S("k"), I(1)}).get()));
    // Two-byte references.
    Object wide = read(makeList({fromHex("A2 00 01 00 01"), fromHex("52 68 69")}, /*referenceWidth=*/2));
    ASSERT_TRUE(wide);
    EXPECT_TRUE(wide->isEqual(A({S("hi"), S("hi")}).get()));
    // The top object need not be object 0.
    Object top = read(makeList({fromHex("15"), fromHex("51 7A")}, 1, /*top=*/1));
    ASSERT_TRUE(top);
    EXPECT_TRUE(top->isEqual(S("z").get()));
}

TEST(ZPropertyListTest, SharedReferencesReadAsOneObject) {
    // Containers and scalars referenced twice are built once and shared.
    Object list = read(makeList({fromHex("A4 01 01 02 02"), fromHex("A1 02"), fromHex("51 73")}));
    ASSERT_TRUE(list);
    ZArray* array = ZConformsTo<ZArray>(list.get());
    ASSERT_EQ(array->count(), 4u);
    EXPECT_EQ(array->objectAtIndexUnretained(0), array->objectAtIndexUnretained(1));
    EXPECT_TRUE(array->objectAtIndexUnretained(0)->isEqual(A({S("s")}).get()));
    EXPECT_EQ(array->objectAtIndexUnretained(2), array->objectAtIndexUnretained(3));
    EXPECT_EQ(ZConformsTo<ZArray>(array->objectAtIndexUnretained(0))->objectAtIndexUnretained(0),
              array->objectAtIndexUnretained(2));
}

// Walks a list read from nestedTwiceList: every chain is levels arrays deep,
// each array holds one object twice, and all chains end in the same "x".
::testing::AssertionResult isNestedTwice(const Object& root, const SizedList& list) {
    ZArray* top = ZConformsTo<ZArray>(root.get());
    if (!top || top->count() != list.chains)
        return ::testing::AssertionFailure() << "top is not an array of " << list.chains;
    ZObject* leaf = nullptr;
    for (uint64_t c = 0; c < list.chains; ++c) {
        ZObject* node = top->objectAtIndexUnretained(c);
        for (uint64_t level = 0; level < list.levels; ++level) {
            ZArray* array = ZConformsTo<ZArray>(node);
            if (!array || array->count() != 2)
                return ::testing::AssertionFailure() << "chain " << c << " level " << level << " is not a pair";
            if (array->objectAtIndexUnretained(0) != array->objectAtIndexUnretained(1))
                return ::testing::AssertionFailure() << "chain " << c << " level " << level << " is not shared";
            node = array->objectAtIndexUnretained(0);
        }
        if (!node || !node->isEqual(S("x").get()) || (leaf && node != leaf))
            return ::testing::AssertionFailure() << "chain " << c << " does not end in the shared x";
        leaf = node;
    }
    return ::testing::AssertionSuccess();
}

TEST(ZPropertyListTest, StringsReadAgainKeepTheirOwnText) {
    // A short 8-bit string read before may stand for the same bytes in a
    // later list: each read must still give exactly its own text, whatever
    // came before it (prefixes, a byte more or less, the longest shared
    // length and one past it, more strings than are kept, the same bytes as
    // data, text that is not ASCII).
    std::vector<std::string> texts = {"", "a", "ab", "abc", "ba", std::string(31, 'k'), std::string(32, 'k'),
                                      std::string(33, 'k'), "caf\xC3\xA9"};
    for (int i = 0; i < 300; ++i)
        texts.push_back("key" + std::to_string(i));
    for (int round = 0; round < 3; ++round) {
        for (const std::string& text : texts) {
            const Bytes bytes(text.begin(), text.end());
            Object expected = A({S(text.c_str()), Data(bytes)});
            Object back = read(write(expected));
            ASSERT_TRUE(back) << text;
            EXPECT_TRUE(back->isEqual(expected.get())) << text;
            ZArray* array = ZConformsTo<ZArray>(back.get());
            ASSERT_TRUE(array);
            EXPECT_TRUE(ZConformsTo<ZString>(array->objectAtIndexUnretained(0))) << text;
            EXPECT_TRUE(ZConformsTo<ZData>(array->objectAtIndexUnretained(1))) << text;
        }
    }
    // 8-bit bytes as the writer never writes them: UTF-8 is read as such,
    // other bytes are refused every time, also after a good string.
    const Bytes accented = makeList({fromHex("52 C3 A9")});
    const Bytes broken = makeList({fromHex("52 C3 28")});
    for (int round = 0; round < 2; ++round) {
        ZDebugCapture capture;
        Object back = read(accented);
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->isEqual(U(u"\u00E9").get()));
        EXPECT_FALSE(read(broken));
        EXPECT_EQ(capture.count("ZPropertyList: bad string"), 1u);
    }
}

TEST(ZPropertyListTest, NestedTwiceListsReadAsSharedGraphs) {
    // Each would stand for chains * 2^500 objects if every path were built.
    for (uint64_t size : {uint64_t{64} << 10, uint64_t{1} << 20}) {
        const SizedList list = nestedTwiceList(size);
        Object root = read(list.bytes);
        ASSERT_TRUE(root) << size;
        EXPECT_TRUE(isNestedTwice(root, list)) << size;

        // Written back, each distinct object is written once: the list is
        // no larger than what was read (its references are narrower).
        Bytes again = write(root);
        ASSERT_FALSE(again.empty()) << size;
        EXPECT_EQ(trailerOf(again).objectCount, list.chains * list.levels + 2) << size;
        EXPECT_LE(again.size(), list.bytes.size()) << size;
        EXPECT_TRUE(isNestedTwice(read(again), list)) << size;
    }
}

TEST(ZPropertyListTest, SharedContainersKeepTheDepthBound) {
    // Object 1 is a chain of 11 arrays, referenced by the top array (depth
    // 1) and again at the end of a chain of single arrays that reaches it
    // at depth 1 + padding: its deepest array is then at depth padding + 11.
    auto list = [](int padding) {
        const int shared = 1, sharedLevels = 11, pad = shared + sharedLevels + 1;
        std::vector<Bytes> objects;
        auto ref = [](int n) { return Bytes{static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}; };
        auto array = [&](std::initializer_list<int> children) {
            Bytes a = {static_cast<uint8_t>(0xA0 | children.size())};
            for (int c : children) {
                Bytes r = ref(c);
                a.insert(a.end(), r.begin(), r.end());
            }
            return a;
        };
        objects.push_back(array({shared, pad}));
        for (int i = 0; i < sharedLevels; ++i)
            objects.push_back(array({i + 1 < sharedLevels ? shared + i + 1 : shared + sharedLevels}));
        objects.push_back(fromHex("10 07"));
        for (int i = 0; i < padding; ++i)
            objects.push_back(array({i + 1 < padding ? pad + i + 1 : shared}));
        return makeList(objects, /*referenceWidth=*/2);
    };
    struct Case {
        int padding;
        bool accepted;
    } cases[] = {{499, true}, {500, true}, {501, false}, {600, false}};
    for (const Case& c : cases) {
        ZDebugCapture capture;
        Object root = read(list(c.padding));
        EXPECT_EQ(static_cast<bool>(root), c.accepted) << c.padding;
        EXPECT_EQ(capture.count("ZPropertyList: nesting too deep"), c.accepted ? 0u : 1u) << c.padding;
        if (root) {
            // What was read is written back and read again.
            EXPECT_TRUE(read(write(root))) << c.padding;
        }
    }
}

// Object n is an array holding object n + 1 twice: a few hundred bytes that
// would expand to 2^levels objects.
Bytes doublingList(int levels) {
    std::vector<Bytes> objects;
    for (int i = 0; i < levels; ++i) {
        uint8_t next = static_cast<uint8_t>(i + 1);
        objects.push_back({0xA2, next, next});
    }
    objects.push_back(fromHex("51 78"));
    return makeList(objects);
}

TEST(ZPropertyListTest, HostileGraphsAreRefused) {
    {
        // A container that holds itself, directly or through another.
        ZDebugCapture capture;
        EXPECT_FALSE(read(makeList({fromHex("A1 00")})));
        EXPECT_FALSE(read(makeList({fromHex("A1 01"), fromHex("D1 02 00"), fromHex("51 6B")})));
        EXPECT_EQ(capture.count("ZPropertyList: reference cycle"), 2u);
    }
    {
        // Two table entries with one offset: a cycle through different numbers.
        Bytes list = makeList({fromHex("A1 01"), fromHex("10 00")});
        list[list.size() - 32 - 1] = 8;
        ZDebugCapture capture;
        EXPECT_FALSE(read(list));
        EXPECT_EQ(capture.count("ZPropertyList: reference cycle"), 1u);
    }
    {
        // Nesting: 512 levels read, 513 do not.
        auto chain = [](int levels) {
            std::vector<Bytes> objects;
            for (int i = 0; i < levels; ++i)
                objects.push_back({0xA1, static_cast<uint8_t>((i + 1) >> 8), static_cast<uint8_t>(i + 1)});
            objects.push_back(fromHex("10 01"));
            return makeList(objects, /*referenceWidth=*/2);
        };
        EXPECT_TRUE(read(chain(512)));
        ZDebugCapture capture;
        EXPECT_FALSE(read(chain(513)));
        EXPECT_EQ(capture.count("ZPropertyList: nesting too deep"), 1u);
    }
    {
        // Expansion: doubling lists read as shared graphs of a few objects.
        // Set members and dictionary keys are hashed and compared along every
        // path, so there the containers are built anew for each reference:
        // small doubling lists read, large ones stop at the budget long
        // before they could fill memory.
        // Object 0 holds object 1 as a set member, a dictionary key or a
        // dictionary value; objects 1 to levels are a doubling chain.
        enum Place { kMember, kKey, kValue };
        auto holding = [](Place place, int levels) {
            const uint8_t leaf = static_cast<uint8_t>(levels + 1);
            std::vector<Bytes> objects;
            objects.push_back(place == kMember ? Bytes{0xC1, 0x01}
                              : place == kKey  ? Bytes{0xD1, 0x01, leaf}
                                               : Bytes{0xD1, leaf, 0x01});
            for (int i = 1; i <= levels; ++i) {
                const uint8_t next = static_cast<uint8_t>(i + 1);
                objects.push_back({0xA2, next, next});
            }
            objects.push_back(fromHex("51 78"));
            return makeList(objects);
        };
        Object shared = read(doublingList(60));
        ASSERT_TRUE(shared);
        ZArray* top = ZConformsTo<ZArray>(shared.get());
        ASSERT_TRUE(top);
        EXPECT_EQ(top->objectAtIndexUnretained(0), top->objectAtIndexUnretained(1));
        EXPECT_TRUE(read(holding(kValue, 60)));
        for (Place place : {kMember, kKey}) {
            EXPECT_TRUE(read(holding(place, 8))) << place;
            ZDebugCapture capture;
            auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(read(holding(place, 60))) << place;
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
            EXPECT_EQ(capture.count("ZPropertyList: too many objects"), 1u) << place;
        }
    }
    {
        // A count far beyond the bytes is refused before anything is made.
        Bytes array = {0xAF, 0x12, 0x00, 0x01, 0x86, 0xA0};  // 100000 references to object 1
        Bytes list = makeList({array, fromHex("00")});
        ZDebugCapture capture;
        EXPECT_FALSE(read(list));  // the references lie past the end
        EXPECT_EQ(capture.count("ZPropertyList: out of bounds"), 1u);
    }
}

TEST(ZPropertyListTest, ListsFromOurWriterStayWithinTheBudget) {
    // The densest list the writer makes: many references to one scalar.
    ZRef<ZMutableArray> array = ZMutableArray::array();
    Object shared = S("x");
    for (int i = 0; i < 100000; ++i)
        EXPECT_TRUE(array->addObject(shared.get()).ok());
    Object outer = A({array, array, array});
    Object back = read(write(outer));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(outer.get()));
}

TEST(ZPropertyListTest, DamagedListsNeverCrash) {
    // Every truncation and every single-byte change of a real list: any
    // answer is fine as long as nothing reads outside the bytes (the
    // sanitizers watch) and every answer comes quickly.
    const Bytes good = write(D({{S("name"), S("w\u00E9")}, {S("list"), A({I(1), I(300), Dbl(2.5), Date(3)})},
                               {S("blob"), Data({1, 2, 3})}, {S("set"), Set({B(true)})}}));
    const int32_t level = ZDebugLevel();
    ZDebugSetLevel(0);
    ZDebugCapture quiet;
    for (size_t n = 0; n < good.size(); ++n)
        read(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
    for (size_t at = 0; at < good.size(); ++at) {
        for (int value = 0; value < 256; ++value) {
            Bytes damaged = good;
            damaged[at] = static_cast<uint8_t>(value);
            if (Object back = read(damaged)) {
                EXPECT_FALSE(ZPropertyList::binaryDataWithPropertyList(back.get()).isNull());
            }
        }
    }
    ZDebugSetLevel(level);
}

// Python's plistlib is the outside peer: it writes lists we read and reads
// lists we write. The script reads requests from a file, one a line:
//   dump <expr>         prints the binary list of the value, in hex
//   check <hex> <expr>  prints "ok" when the list holds the value, else the
//                       value it read
//   nested <hex> <chains> <levels>
//                       prints "ok" when the list holds what nestedTwiceList
//                       stands for, every pair one shared object
// and nested(chains, levels) (from the shared snippet) builds that value for dump.
const char kPeerScript[] = R"PY(
import binascii, datetime, plistlib, sys
sys.setrecursionlimit(10000)
env = {'datetime': datetime, 'nested': nested}
# Equal values of the same types (so 1 is not True and 1.0 is not 1),
# whatever the order of dictionary keys.
def same(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b
for line in open(sys.argv[1], encoding='utf-8'):
    line = line.rstrip('\n')
    if not line:
        continue
    verb, rest = line.split(' ', 1)
    try:
        if verb == 'dump':
            print(plistlib.dumps(eval(rest, env), fmt=plistlib.FMT_BINARY, sort_keys=False).hex())
        elif verb == 'nested':
            data, chains, levels = rest.split(' ')
            value = plistlib.loads(binascii.unhexlify(data))
            print('ok' if is_nested(value, int(chains), int(levels)) else 'not nested')
        else:
            data, expr = rest.split(' ', 1)
            value = plistlib.loads(binascii.unhexlify(data))
            print('ok' if same(value, eval(expr, env)) else 'got ' + repr(value)[:300])
    except Exception as e:
        print('error ' + repr(e))
)PY";

class ZPropertyListPythonTest : public ::testing::Test {
protected:
    // Runs the requests and answers one line per request.
    static std::vector<std::string> runPeer(const std::vector<std::string>& requests) {
        std::string script = ZWriteTemporaryFile(std::string(kZNestedListPython) + kPeerScript);
        std::string input;
        for (const std::string& r : requests)
            input += r + "\n";
        std::string inputPath = ZWriteTemporaryFile(input);
        ZPeerOutput output = ZRunPeerCommand("/usr/bin/python3 " + script + " " + inputPath);
        unlink(script.c_str());
        unlink(inputPath.c_str());
        EXPECT_TRUE(output.ok);
        return output.lines();
    }
};

struct PeerCase {
    const char* name;
    const char* python;             // the value as a Python expression
    std::function<Object()> ours;   // the same value as our objects
};

std::vector<PeerCase> peerCases() {
    return {
        {"small dictionary", "{'a': 1}", [] { return D({{S("a"), I(1)}}); }},
        {"integers",
         "[0, 1, 255, 256, 65535, 65536, 2**32 - 1, 2**32, 2**63 - 1, -1, -2**31, -2**63, 2**64 - 1, 2**63]",
         [] {
             return A({I(0), I(1), I(255), I(256), I(65535), I(65536), I(4294967295), I(4294967296), I(INT64_MAX),
                       I(-1), I(INT32_MIN), I(INT64_MIN), ZNumber::numberWithUnsignedLongLong(UINT64_MAX),
                       ZNumber::numberWithUnsignedLongLong(1ull << 63)});
         }},
        {"reals and bools", "[0.5, -1e300, float('inf'), 0.0, True, False]",
         [] { return A({Dbl(0.5), Dbl(-1e300), Dbl(INFINITY), Dbl(0.0), B(true), B(false)}); }},
        {"strings", "['', 'plain', 'x' * 15, 'caf\\u00e9', '\\u4e2d\\u6587', '\\U0001F600', 'tab\\tnew\\nline']",
         [] {
             return A({S(""), S("plain"), S(std::string(15, 'x').c_str()), U(u"caf\u00E9"), U(u"\u4E2D\u6587"),
                       U(u"\xD83D\xDE00"), S("tab\tnew\nline")});
         }},
        {"data", "[b'', b'\\x00\\x01\\xff', bytes(range(256)) * 3]",
         [] {
             Bytes all;
             for (int r = 0; r < 3; ++r)
                 for (int i = 0; i < 256; ++i)
                     all.push_back(static_cast<uint8_t>(i));
             return A({Data({}), Data({0, 1, 0xFF}), Data(all)});
         }},
        {"dates",
         "[datetime.datetime(2001, 1, 1), datetime.datetime(1970, 1, 1), datetime.datetime(2024, 2, 29, 13, 45, 10),"
         " datetime.datetime(2001, 1, 1, 0, 0, 0, 500000)]",
         [] { return A({Date(0), Date(-978307200.0), Date(730907110.0), Date(0.5)}); }},
        {"nesting", "{'outer': {'inner': [[], {}, [[1]]]}, 'empty': {}}",
         [] {
             return D({{S("outer"), D({{S("inner"), A({A({}), D({}), A({A({I(1)})})})}})}, {S("empty"), D({})}});
         }},
        {"records sharing keys", "[{'id': i, 'name': 'user%d' % i, 'admin': i % 2 == 0} for i in range(300)]",
         [] {
             ZRef<ZMutableArray> records = ZMutableArray::array();
             for (int i = 0; i < 300; ++i) {
                 std::string name = "user" + std::to_string(i);
                 EXPECT_TRUE(records->addObject(D({{S("id"), I(i)}, {S("name"), S(name.c_str())}, {S("admin"), B(i % 2 == 0)}}).get()).ok());
             }
             return Object(records);
         }},
        {"large dictionary", "{'key%05d' % i: 'value %d' % i for i in range(20000)}",
         [] {
             ZRef<ZMutableDictionary> big = ZMutableDictionary::dictionary();
             char key[32], value[32];
             for (int i = 0; i < 20000; ++i) {
                 snprintf(key, sizeof key, "key%05d", i);
                 snprintf(value, sizeof value, "value %d", i);
                 EXPECT_TRUE(big->setObjectForKey(S(value).get(), S(key).get()).ok());
             }
             return Object(big);
         }},
    };
}

TEST_F(ZPropertyListPythonTest, WeReadWhatPythonWrites) {
    std::vector<PeerCase> cases = peerCases();
    std::vector<std::string> requests;
    for (const PeerCase& c : cases)
        requests.push_back(std::string("dump ") + c.python);
    std::vector<std::string> answers = runPeer(requests);
    ASSERT_EQ(answers.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        Object back = read(fromHex(answers[i]));
        ASSERT_TRUE(back) << cases[i].name << ": " << answers[i].substr(0, 200);
        Object expected = cases[i].ours();
        EXPECT_TRUE(back->isEqual(expected.get())) << cases[i].name;
    }
}

TEST_F(ZPropertyListPythonTest, PythonReadsWhatWeWrite) {
    std::vector<PeerCase> cases = peerCases();
    std::vector<std::string> requests;
    for (const PeerCase& c : cases) {
        for (bool unique : {true, false}) {
            Bytes list = write(c.ours(), unique);
            ASSERT_FALSE(list.empty()) << c.name;
            std::string h = hex(list);
            h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
            requests.push_back("check " + h + " " + c.python);
        }
    }
    // Equal containers share one number: Python follows the references too.
    Bytes shared = write(A({D({{S("a"), I(1)}}), D({{S("a"), I(1)}})}));
    std::string h = hex(shared);
    h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
    requests.push_back("check " + h + " [{'a': 1}, {'a': 1}]");

    std::vector<std::string> answers = runPeer(requests);
    ASSERT_EQ(answers.size(), requests.size());
    for (size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(answers[i], "ok") << (i / 2 < cases.size() ? cases[i / 2].name : "shared containers");
}

TEST_F(ZPropertyListPythonTest, PythonRoundTripsThroughUs) {
    // Python writes, we read and write again, Python reads back its value.
    std::vector<PeerCase> cases = peerCases();
    std::vector<std::string> dumps;
    for (const PeerCase& c : cases)
        dumps.push_back(std::string("dump ") + c.python);
    std::vector<std::string> lists = runPeer(dumps);
    ASSERT_EQ(lists.size(), cases.size());
    std::vector<std::string> checks;
    for (size_t i = 0; i < cases.size(); ++i) {
        Object back = read(fromHex(lists[i]));
        ASSERT_TRUE(back) << cases[i].name;
        std::string h = hex(write(back));
        h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
        checks.push_back("check " + h + " " + cases[i].python);
    }
    std::vector<std::string> answers = runPeer(checks);
    ASSERT_EQ(answers.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(answers[i], "ok") << cases[i].name;
}

TEST_F(ZPropertyListPythonTest, SharedGraphsGoBothWays) {
    // Python writes each list once however often it is referenced, and
    // reads a shared reference as one object.
    SizedList fromPython;
    fromPython.chains = 3;
    fromPython.levels = 500;
    std::vector<std::string> lists = runPeer({"dump nested(3, 500)"});
    ASSERT_EQ(lists.size(), 1u);
    Object back = read(fromHex(lists[0]));
    ASSERT_TRUE(back) << lists[0].substr(0, 200);
    EXPECT_TRUE(isNestedTwice(back, fromPython));

    const SizedList ours = nestedTwiceList(64 << 10);
    Object root = read(ours.bytes);
    ASSERT_TRUE(root);
    std::string h = hex(write(root));
    h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
    std::vector<std::string> answers = runPeer(
        {"nested " + h + " " + std::to_string(ours.chains) + " " + std::to_string(ours.levels)});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], "ok");
}

TEST_F(ZPropertyListPythonTest, FilesGoBothWays) {
    char folder[] = "/tmp/telvane-plist-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string ours = std::string(folder) + "/ours.plist";
    const std::string theirs = std::string(folder) + "/theirs.plist";
    Object settings = D({{S("Volume"), I(7)}, {S("Name"), U(u"b\u00FCro")}, {S("Recent"), A({S("x"), S("y")})}});
    ZRef<ZString> oursPath = ZString::stringWithUTF8String(ours.c_str());
    ASSERT_EQ(ZPropertyList::writeToFileUnique(settings.get(), oursPath.get()), kZOK);
    struct stat info;
    ASSERT_EQ(stat(ours.c_str(), &info), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);

    ZPeerOutput peer = ZRunPeerCommand(
        "/usr/bin/python3 -c \"import plistlib,sys\n"
        "v = plistlib.load(open(sys.argv[1], 'rb'))\n"
        "print('ok' if v == {'Volume': 7, 'Name': 'b\\u00fcro', 'Recent': ['x', 'y']} else repr(v))\n"
        "plistlib.dump({'Volume': 9, 'Tags': ['a']}, open(sys.argv[2], 'wb'), fmt=plistlib.FMT_BINARY)\" " +
        ours + " " + theirs);
    EXPECT_TRUE(peer.ok);
    EXPECT_EQ(peer.text, "ok\n");
    Object back = ZPropertyList::propertyListWithContentsOfFile(ZString::stringWithUTF8String(theirs.c_str()).get());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(D({{S("Volume"), I(9)}, {S("Tags"), A({S("a")})}}).get()));

    // A graph that cannot be written leaves the old file whole.
    EXPECT_EQ(ZPropertyList::writeToFile(A({ZNull::null()}).get(), oursPath.get(), true), kZErrFail);
    Object still = ZPropertyList::propertyListWithContentsOfFile(oursPath.get());
    ASSERT_TRUE(still);
    EXPECT_TRUE(still->isEqual(settings.get()));

    // Files that cannot be read or written.
    EXPECT_FALSE(ZPropertyList::propertyListWithContentsOfFile(ZString::stringWithUTF8String(folder).get()));
    EXPECT_FALSE(ZPropertyList::propertyListWithContentsOfFile(
        ZString::stringWithUTF8String((std::string(folder) + "/missing").c_str()).get()));
    EXPECT_FALSE(ZPropertyList::propertyListWithContentsOfFile(nullptr));
    EXPECT_EQ(ZPropertyList::writeToFileUnique(settings.get(),
                                               ZString::stringWithUTF8String((std::string(folder) + "/no/such").c_str()).get()),
              kZErrFail);
    EXPECT_EQ(ZPropertyList::writeToFileUnique(settings.get(), nullptr), kZErrFail);

    // Nothing but the two files is left in the folder.
    ZPeerOutput listing = ZRunPeerCommand(std::string("ls ") + folder);
    EXPECT_EQ(listing.text, "ours.plist\ntheirs.plist\n");
    unlink(ours.c_str());
    unlink(theirs.c_str());
    rmdir(folder);
}

}  // namespace

namespace {

// With a keeper, data objects from kKeptDataLength bytes on read their bytes
// where they lie in the list and hold the keeper; shorter ones are copies.
TEST(ZPropertyListTest, LargeDataReadsInPlaceWithAKeeper) {
    const Bytes large(ZPropertyList::kKeptDataLength, 0x61), shorter(ZPropertyList::kKeptDataLength - 1, 0x62);
    ZRef<ZMutableData> keeper;
    {
        const Bytes list = write(A({Data(large), Data(shorter), S("x")}));
        keeper = ZMutableData::dataWithBytes(list.data(), list.size());
    }
    const auto* begin = static_cast<const uint8_t*>(keeper->bytes());
    const auto* end = begin + keeper->length();
    const int32_t before = keeper->retainCount();
    ZRef<ZObject> top = ZPropertyList::propertyListWithBytes(begin, keeper->length(), keeper.get());
    ZArray* array = ZConformsTo<ZArray>(top.get());
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(array->count(), 3u);
    auto* inPlace = ZConformsTo<ZData>(array->objectAtIndexUnretained(0));
    auto* copied = ZConformsTo<ZData>(array->objectAtIndexUnretained(1));
    ASSERT_TRUE(inPlace && copied);
    const auto* at = static_cast<const uint8_t*>(inPlace->bytes());
    EXPECT_TRUE(at >= begin && at + inPlace->length() <= end);
    const auto* elsewhere = static_cast<const uint8_t*>(copied->bytes());
    EXPECT_FALSE(elsewhere >= begin && elsewhere < end);
    EXPECT_EQ(bytesOf(inPlace), large);
    EXPECT_EQ(bytesOf(copied), shorter);
    EXPECT_EQ(keeper->retainCount(), before + 1);
    top = nullptr;
    EXPECT_EQ(keeper->retainCount(), before);
    // Without a keeper every data object is a copy.
    top = ZPropertyList::propertyListWithBytes(begin, keeper->length(), nullptr);
    ASSERT_TRUE(top);
    EXPECT_EQ(keeper->retainCount(), before);
}

}  // namespace
