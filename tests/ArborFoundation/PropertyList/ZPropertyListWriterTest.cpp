#include "ArborFoundation/PropertyList/ZPropertyListWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ArborFoundation/Streams/ZDataOutputStream.h"
#include "ArborFoundation/Values/ZNull.h"
#include "ArborFoundation/Values/ZValue.h"
#include "ArborFoundation/PropertyList/ZPropertyListTestSupport.h"
#include "Support/ZDebugCapture.h"

using namespace ZPropertyListTestSupport;

namespace {

// Takes the first limit bytes, then fails every write with kZErrEOF.
class FailingOutputStream : public ZOutputStream {
public:
    static ZRef<FailingOutputStream> make(size_t limit) { return ZRef<FailingOutputStream>(new FailingOutputStream(limit)); }
    ZResult write(const void* bytes, uint64_t length) override {
        if (m_taken.size() + length > m_limit)
            return kZErrEOF;
        const auto* p = static_cast<const uint8_t*>(bytes);
        m_taken.insert(m_taken.end(), p, p + length);
        return kZOK;
    }
    const Bytes& taken() const { return m_taken; }

protected:
    ~FailingOutputStream() override = default;

private:
    explicit FailingOutputStream(size_t limit) : m_limit(limit) {}
    size_t m_limit;
    Bytes m_taken;
};

TEST(ZPropertyListWriterTest, DictionaryExamplesAreExact) {
    // {a: 1} with the value made by every integer factory.
    const Bytes expected = fromHex(
        "62 70 6C 69 73 74 30 30 D1 01 02 51 61 10 01 08 0B 0D"
        "00 00 00 00 00 00 01 01 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0F");
    ASSERT_EQ(expected.size(), 50u);
    for (Object one : {ZNumber::numberWithInt(1), ZNumber::numberWithLongLong(1), ZNumber::numberWithUnsignedInt(1),
                       ZNumber::numberWithUnsignedLongLong(1)})
        EXPECT_EQ(hex(write(D({{S("a"), one}}))), hex(expected));

    const Bytes empty = fromHex(
        "62 70 6C 69 73 74 30 30 D0 08"
        "00 00 00 00 00 00 01 01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 09");
    ASSERT_EQ(empty.size(), 42u);
    EXPECT_EQ(hex(write(D({}))), hex(empty));
}

TEST(ZPropertyListWriterTest, ScalarEncodings) {
    const Bytes fifteen = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o'};
    struct Case {
        const char* name;
        Object object;
        std::string bytes;
    } cases[] = {
        {"255", I(255), "10 FF"},
        {"256", I(256), "11 01 00"},
        {"65535", I(65535), "11 FF FF"},
        {"65536", I(65536), "12 00 01 00 00"},
        {"4294967295 int64", I(4294967295), "12 FF FF FF FF"},
        {"-1", I(-1), "13 FF FF FF FF FF FF FF FF"},
        {"4294967296", I(4294967296), "13 00 00 00 01 00 00 00 00"},
        {"uint32 0x80000000", ZNumber::numberWithUnsignedInt(0x80000000u), "12 80 00 00 00"},
        // Every unsigned 64-bit number takes 16 bytes, whatever its value.
        {"uint64 0xFFFFFFFF", ZNumber::numberWithUnsignedLongLong(0xFFFFFFFFu),
         "14 00 00 00 00 00 00 00 00 00 00 00 00 FF FF FF FF"},
        {"uint64 max", ZNumber::numberWithUnsignedLongLong(UINT64_MAX),
         "14 00 00 00 00 00 00 00 00 FF FF FF FF FF FF FF FF"},
        {"false", B(false), "08"},
        {"true", B(true), "09"},
        {"bool byte 2", ZNumber::numberWithBoolByte(2), "09"},
        {"float", ZNumber::numberWithFloat(1.5f), "22 3F C0 00 00"},
        {"double", Dbl(-2.5), "23 C0 04 00 00 00 00 00 00"},
        {"date at the reference date", Date(0), "33 00 00 00 00 00 00 00 00"},
        {"date one second before", Date(-1), "33 BF F0 00 00 00 00 00 00"},
        {"empty string", S(""), "50"},
        {"e acute", U(u"\u00E9"), "61 00 E9"},
        {"ascii 14", S("abcdefghijklmn"), "5E 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E"},
        {"ascii 15", S("abcdefghijklmno"), "5F 10 0F " + hex(fifteen)},
        {"mixed", U(u"a\u20ACb"), "63 00 61 20 AC 00 62"},
        {"lone surrogate", U(u"\xD800"), "61 D8 00"},
        {"empty data", Data({}), "40"},
        {"data", Data({0, 1, 0xFF}), "43 00 01 FF"},
        {"empty array", A({}), "A0"},
        {"empty set", Set({}), "C0"},
    };
    for (const Case& c : cases) {
        Bytes list = write(c.object);
        ASSERT_FALSE(list.empty()) << c.name;
        EXPECT_EQ(hex(objectBytes(list)), c.bytes) << c.name;
    }
}

TEST(ZPropertyListWriterTest, CountsAbove14FollowAsIntegers) {
    ZRef<ZMutableArray> array = ZMutableArray::array();
    for (int i = 0; i < 300; ++i)
        EXPECT_TRUE(array->addObject(ZNumber::numberWithInt(i).get()).ok());
    Bytes list = write(array);
    EXPECT_EQ(hex(Bytes(list.begin() + 8, list.begin() + 11)), "AF 11 01");
    EXPECT_EQ(trailerOf(list).referenceWidth, 2);

    Bytes blob(300, 7);
    Bytes data = objectBytes(write(Data(blob)));
    EXPECT_EQ(hex(Bytes(data.begin(), data.begin() + 3)), "4F 11 01");
    EXPECT_EQ(data.size(), 304u);
}

TEST(ZPropertyListWriterTest, WidthsFollowTheBounds) {
    // Reference width from the object count: an array of n - 1 distinct
    // numbers makes n objects.
    struct CountCase {
        int objects;
        uint8_t width;
    } counts[] = {{255, 1}, {256, 2}, {65536, 2}, {65537, 4}};
    for (const CountCase& c : counts) {
        ZRef<ZMutableArray> array = ZMutableArray::array();
        for (int i = 1; i < c.objects; ++i)
            EXPECT_TRUE(array->addObject(ZNumber::numberWithInt(1000 + i).get()).ok());
        Bytes list = write(array);
        EXPECT_EQ(trailerOf(list).objectCount, static_cast<uint64_t>(c.objects));
        EXPECT_EQ(trailerOf(list).referenceWidth, c.width) << c.objects;
    }
    // Offset width from the table offset: a data object of length L ends at
    // 8 + marker + count integer + L.
    struct OffsetCase {
        size_t dataLength;
        uint64_t tableOffset;
        uint8_t width;
    } offsets[] = {{244, 255, 1}, {245, 256, 2}, {65524, 65536, 2}, {65525, 65537, 4}};
    for (const OffsetCase& c : offsets) {
        Bytes list = write(Data(Bytes(c.dataLength, 1)));
        EXPECT_EQ(trailerOf(list).tableOffset, c.tableOffset);
        EXPECT_EQ(trailerOf(list).offsetWidth, c.width) << c.tableOffset;
        EXPECT_EQ(list.size(), c.tableOffset + c.width + 32);
    }
}

TEST(ZPropertyListWriterTest, UniqueWritesEqualScalarsOnce) {
    // Equal strings, numbers, dates and data in different places, each from
    // its own object.
    Object graph = A({D({{S("name"), S("alpha")}, {S("size"), I(1000)}}),
                      D({{S("name"), S("alpha")}, {S("size"), I(1000)}, {S("when"), Date(5)}}),
                      A({Date(5), Data({1, 2}), Data({1, 2}), Dbl(0.5), ZNumber::numberWithFloat(0.5f)})});
    auto occurrences = [](const Bytes& list, const std::string& text) {
        Bytes needle(text.begin(), text.end());
        size_t n = 0;
        for (auto at = list.begin(); (at = std::search(at, list.end(), needle.begin(), needle.end())) != list.end(); ++at)
            ++n;
        return n;
    };
    Bytes unique = write(graph, /*unique=*/true);
    Bytes plain = write(graph, /*unique=*/false);
    EXPECT_EQ(occurrences(unique, "alpha"), 1u);
    EXPECT_EQ(occurrences(unique, "name"), 1u);
    EXPECT_EQ(occurrences(plain, "alpha"), 2u);
    EXPECT_EQ(occurrences(plain, "when"), 1u);
    // 3 containers and 8 distinct scalars (the float 0.5 equals the double).
    EXPECT_EQ(trailerOf(unique).objectCount, 4u + 8u);
    EXPECT_EQ(trailerOf(plain).objectCount, 4u + 15u);
    for (const Bytes& list : {unique, plain}) {
        Object back = read(list);
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->isEqual(graph.get()));
    }
}

TEST(ZPropertyListWriterTest, ScalarsAreClassedAlikeInSmallAndLargeLists) {
    // A message's handful of scalars is classed one by one, a larger list's
    // through an index: both must find the same objects equal. Equal texts
    // from separate objects, look-alikes of other kinds ("1" and 1, "0.5" and
    // 0.5, data of the same bytes), and a short text that is not ASCII.
    auto scalars = [](int rounds) {
        std::vector<Object> made;
        for (int i = 0; i < rounds; ++i) {
            const std::string n = std::to_string(i);
            made.push_back(S(("key" + n).c_str()));
            made.push_back(S(("key" + n).c_str()));
            made.push_back(S(n.c_str()));
            made.push_back(I(i));
            made.push_back(Dbl(i + 0.5));
            made.push_back(S((n + ".5").c_str()));
            made.push_back(Data({static_cast<uint8_t>(i), 0x31}));
            made.push_back(U(u"\u00e9t\u00e9"));
        }
        return made;
    };
    for (int rounds : {1, 2, 10}) {
        std::vector<Object> made = scalars(rounds);
        ZRef<ZMutableArray> array = ZMutableArray::array();
        for (const Object& object : made)
            ASSERT_TRUE(array->addObject(object.get()).ok());
        Bytes list = write(array);
        // Per round 6 distinct values (the repeated key and the same accented
        // text of later rounds fold), plus the accented text once and the array.
        EXPECT_EQ(trailerOf(list).objectCount, 1u + 6u * rounds + 1u) << rounds;
        Object back = read(list);
        ASSERT_TRUE(back) << rounds;
        EXPECT_TRUE(back->isEqual(array.get())) << rounds;
    }
    // The accented text goes out as two-byte units after its marker.
    const Bytes accented = write(A({U(u"\u00e9t\u00e9")}));
    const Bytes units = fromHex("63 00 E9 00 74 00 E9");
    EXPECT_NE(std::search(accented.begin(), accented.end(), units.begin(), units.end()), accented.end());
}

TEST(ZPropertyListWriterTest, EqualContainersShareTheLastNumber) {
    // Both dictionaries are written; both references go to the second.
    Bytes list = write(A({D({{S("a"), I(1)}}), D({{S("a"), I(1)}})}));
    EXPECT_EQ(hex(objectBytes(list)), "A2 04 04 D1 02 03 51 61 10 01 D1 02 03");
    EXPECT_EQ(trailerOf(list).objectCount, 5u);
    Object back = read(list);
    ASSERT_TRUE(back);
    ZArray* array = ZConformsTo<ZArray>(back.get());
    ASSERT_EQ(array->count(), 2u);
    EXPECT_TRUE(array->objectAtIndexUnretained(0)->isEqual(D({{S("a"), I(1)}}).get()));
}

// levels arrays, each holding the next one twice, the last one holding the
// leaf twice: 2^levels paths through levels + 1 objects.
Object doubling(int levels, Object leaf = S("x")) {
    Object node = leaf;
    for (int i = 0; i < levels; ++i)
        node = A({node, node});
    return node;
}

TEST(ZPropertyListWriterTest, SharedContainersAreWrittenOnce) {
    // Numbered depth-first; the second reference to each array finds its
    // number.
    Bytes small = write(doubling(3));
    EXPECT_EQ(hex(objectBytes(small)), "A2 01 01 A2 02 02 A2 03 03 51 78");
    for (bool unique : {true, false}) {
        // 2^400 paths: written in proportion to the 401 objects (with
        // unique off, the last array's two references to the leaf are two
        // leaves).
        Bytes list = write(doubling(400), unique);
        ASSERT_FALSE(list.empty()) << unique;
        EXPECT_EQ(trailerOf(list).objectCount, unique ? 401u : 402u) << unique;
        Object back = read(list);
        ASSERT_TRUE(back) << unique;
        ZObject* node = back.get();
        for (int i = 0; i < 400 && node; ++i) {
            ZArray* array = ZConformsTo<ZArray>(node);
            ASSERT_TRUE(array && array->count() == 2) << i;
            EXPECT_EQ(array->objectAtIndexUnretained(0), array->objectAtIndexUnretained(1)) << i;
            node = array->objectAtIndexUnretained(0);
        }
        EXPECT_TRUE(node && node->isEqual(S("x").get()));
    }
}

TEST(ZPropertyListWriterTest, EqualContainersAreFoundByTheirContents) {
    // Equal containers share the last one's number, whatever their kind and
    // wherever they are; containers that read back differently do not.
    Object big = ZNumber::numberWithUnsignedLongLong(UINT64_MAX);
    struct Case {
        const char* name;
        Object first, second;
        bool shared;
    } cases[] = {
        {"arrays", A({S("a"), I(1)}), A({S("a"), ZNumber::numberWithUnsignedInt(1)}), true},
        {"arrays in another order", A({S("a"), I(1)}), A({I(1), S("a")}), false},
        {"sets", Set({S("a"), I(1), A({})}), Set({A({}), I(1), S("a")}), true},
        {"sets of different members", Set({S("a")}), Set({S("b")}), false},
        {"dictionaries", D({{S("a"), I(1)}, {S("b"), A({I(2)})}}), D({{S("b"), A({I(2)})}, {S("a"), I(1)}}), true},
        {"dictionaries with keys and values swapped", D({{S("a"), S("b")}}), D({{S("b"), S("a")}}), false},
        {"nested", A({D({{S("k"), A({I(1)})}})}), A({D({{S("k"), A({I(1)})}})}), true},
        {"signed and unsigned inside", A({A({I(-1)})}), A({A({big})}), false},
        {"an array and a set", A({S("a")}), Set({S("a")}), false},
    };
    for (const Case& c : cases) {
        Bytes list = write(A({c.first, c.second}));
        ASSERT_FALSE(list.empty()) << c.name;
        // The top array's two references.
        const Bytes objects = objectBytes(list);
        EXPECT_EQ(objects.at(1) == objects.at(2), c.shared) << c.name << ": " << hex(objects);
        Object back = read(list);
        ASSERT_TRUE(back) << c.name;
        ZArray* array = ZConformsTo<ZArray>(back.get());
        ASSERT_EQ(array->count(), 2u) << c.name;
        EXPECT_TRUE(array->objectAtIndexUnretained(0)->isEqual(c.first.get())) << c.name;
        EXPECT_TRUE(array->objectAtIndexUnretained(1)->isEqual(c.second.get())) << c.name;
    }
}

TEST(ZPropertyListWriterTest, SharedContainersKeepTheDepthBound) {
    // A chain of 11 arrays, referenced at depth 1 and again at the end of a
    // chain of single arrays that reaches it at depth 1 + padding: its
    // deepest array is then at depth padding + 11.
    auto graph = [](int padding) {
        Object shared = S("leaf");
        for (int i = 0; i < 11; ++i)
            shared = A({shared});
        Object pad = shared;
        for (int i = 0; i < padding; ++i)
            pad = A({pad});
        return A({shared, pad});
    };
    struct Case {
        int padding;
        bool written;
    } cases[] = {{500, true}, {501, false}};
    for (const Case& c : cases) {
        ZDebugCapture capture;
        ZRef<ZMutableData> data = ZPropertyList::binaryDataWithPropertyList(graph(c.padding).get());
        EXPECT_EQ(static_cast<bool>(data), c.written) << c.padding;
        EXPECT_EQ(capture.count("ZPropertyListWriter: nesting too deep"), c.written ? 0u : 1u) << c.padding;
        if (data) {
            EXPECT_TRUE(ZPropertyList::propertyListWithData(data.get())) << c.padding;
        }
    }
}

TEST(ZPropertyListWriterTest, HashedPlacesAreWrittenForEachReference) {
    // The reader builds set members and dictionary keys anew for each
    // reference, and allows a budget proportional to the list: so the writer
    // writes a shared container there once per reference, and what it writes
    // always reads back.
    Object chain = doubling(14);
    struct Case {
        const char* name;
        Object graph;
    } cases[] = {
        {"set member", Set({chain})},
        {"dictionary key", D({{chain, S("v")}})},
        {"below a key", D({{A({D({{S("k"), chain}})}), S("v")}})},
    };
    for (const Case& c : cases) {
        Bytes list = write(c.graph);
        ASSERT_FALSE(list.empty()) << c.name;
        EXPECT_GT(trailerOf(list).objectCount, 1u << 14) << c.name;
        Object back = read(list);
        ASSERT_TRUE(back) << c.name;
        EXPECT_TRUE(back->isEqual(c.graph.get())) << c.name;
    }
    // Elsewhere in the same graph the chain is written once more, shared.
    Bytes mixed = write(A({chain, Set({chain})}));
    // The top array, the chain and its leaf, the set, and the chain's
    // 2^14 - 1 arrays again under the set (the leaf is written once).
    EXPECT_EQ(trailerOf(mixed).objectCount, 1u + 15u + 1u + ((1u << 14) - 1u));
}

TEST(ZPropertyListWriterTest, UniquingKeepsSignedAndUnsignedApart) {
    // -1 and the unsigned 2^64 - 1 have the same bits and count as equal
    // numbers, but must not stand for each other: each keeps its value, also
    // inside containers that are otherwise equal.
    Object big = ZNumber::numberWithUnsignedLongLong(UINT64_MAX);
    Object graph = A({I(-1), big, A({I(-1)}), A({big}), D({{S("k"), I(-1)}}), D({{S("k"), big}}),
                      ZNumber::numberWithUnsignedLongLong(5000000000), I(5000000000)});
    for (bool unique : {true, false}) {
        Object back = read(write(graph, unique));
        ASSERT_TRUE(back);
        ZArray* array = ZConformsTo<ZArray>(back.get());
        ASSERT_EQ(array->count(), 8u);
        auto typeAt = [&](uint64_t i, uint64_t j) {
            ZObject* element = array->objectAtIndexUnretained(i);
            if (ZArray* inner = ZConformsTo<ZArray>(element))
                element = inner->objectAtIndexUnretained(j);
            if (ZDictionary* inner = ZConformsTo<ZDictionary>(element))
                element = inner->objectForKey(S("k").get()).get();
            return ZConformsTo<ZNumber>(element)->numberType();
        };
        for (uint64_t i : {0, 2, 4})
            EXPECT_NE(typeAt(i, 0), ZNumberTypeUInt64) << i;
        for (uint64_t i : {1, 3, 5})
            EXPECT_EQ(typeAt(i, 0), ZNumberTypeUInt64) << i;
    }
    // Equal values below 2^63 are one object whatever their types.
    EXPECT_EQ(trailerOf(write(A({ZNumber::numberWithUnsignedLongLong(5000000000), I(5000000000)}))).objectCount, 2u);
}

TEST(ZPropertyListWriterTest, ObjectsEqualToNothingStillResolve) {
    // NaN equals nothing, not even itself: each reference must still find
    // its own object.
    Object nan = Dbl(std::nan(""));
    Object nanDate = Date(std::nan(""));
    Bytes list = write(A({nan, nan, nanDate, Dbl(std::nan(""))}));
    ASSERT_FALSE(list.empty());
    Object back = read(list);
    ASSERT_TRUE(back);
    ZArray* array = ZConformsTo<ZArray>(back.get());
    ASSERT_EQ(array->count(), 4u);
    EXPECT_TRUE(std::isnan(ZConformsTo<ZNumber>(array->objectAtIndexUnretained(0))->doubleValue()));
    EXPECT_TRUE(std::isnan(ZConformsTo<ZDate>(array->objectAtIndexUnretained(2))->intervalSinceReferenceDate()));
}

TEST(ZPropertyListWriterTest, UnsupportedObjectsFailAndKeepWhatWasWritten) {
    struct Case {
        const char* name;
        Object object;
        const char* className;
    } cases[] = {
        {"null", ZNull::null(), "ZNull"},
        {"value", ZValue::valueWithRange(ZRange{1, 2}), "ZValue"},
    };
    for (const Case& c : cases) {
        ZDebugCapture capture;
        EXPECT_FALSE(ZPropertyList::dataWithPropertyList(A({I(7), c.object}).get(), true)) << c.name;
        EXPECT_EQ(capture.count(std::string("ZPropertyListWriter: unsupported data type ") + c.className), 1u)
            << capture.text();

        // appendToData keeps the header and the objects before the bad one.
        ZRef<ZMutableData> data = ZMutableData::dataWithBytes("xy", 2);
        EXPECT_EQ(ZPropertyList::appendToData(A({I(7), c.object}).get(), data.get()), kZErrFail);
        EXPECT_EQ(hex(bytesOf(data.get())), hex(Bytes{'x', 'y', 'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xA2, 1, 2, 0x10, 7}));
    }
}

TEST(ZPropertyListWriterTest, RefusesCyclesAndExcessiveNesting) {
    ZRef<ZMutableArray> loop = ZMutableArray::array();
    ZRef<ZMutableArray> inner = ZMutableArray::array();
    EXPECT_TRUE(loop->addObject(inner.get()).ok());
    EXPECT_TRUE(inner->addObject(loop.get()).ok());
    {
        ZDebugCapture capture;
        EXPECT_FALSE(ZPropertyList::binaryDataWithPropertyList(loop.get()));
        EXPECT_EQ(capture.count("ZPropertyListWriter: reference cycle"), 1u);
    }
    inner->removeAllObjects();  // breaks the cycle so both are freed

    // 512 nested arrays (depths 0 to 511) are written and read back; one
    // more is refused by the writer.
    auto nested = [](int levels) {
        Object root = A({S("leaf")});
        for (int i = 1; i < levels; ++i)
            root = A({root});
        return root;
    };
    Object deepest = nested(512);
    Bytes list = write(deepest);
    ASSERT_FALSE(list.empty());
    Object back = read(list);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(deepest.get()));
    ZDebugCapture capture;
    EXPECT_FALSE(ZPropertyList::binaryDataWithPropertyList(nested(513).get()));
    EXPECT_EQ(capture.count("ZPropertyListWriter: nesting too deep"), 1u);
}

TEST(ZPropertyListWriterTest, NullRootIsTheNullObject) {
    Bytes list = bytesOf(ZPropertyList::binaryDataWithPropertyList(nullptr).get());
    EXPECT_EQ(list.size(), 42u);
    EXPECT_EQ(hex(objectBytes(list)), "00");
    EXPECT_FALSE(read(list));
}

TEST(ZPropertyListWriterTest, StreamFailuresEndTheList) {
    Object graph = D({{S("key"), Data(Bytes(100, 3))}});
    const size_t whole = write(graph).size();
    for (size_t limit : {size_t{0}, size_t{8}, whole - 1}) {
        ZRef<FailingOutputStream> stream = FailingOutputStream::make(limit);
        ZRef<ZPropertyListWriter> writer = ZPropertyListWriter::writerWithStream(stream.get());
        EXPECT_EQ(writer->writePropertyList(graph.get(), true), kZErrEOF) << limit;
        EXPECT_LE(stream->taken().size(), limit);
    }
    ZRef<FailingOutputStream> roomy = FailingOutputStream::make(whole);
    EXPECT_EQ(ZPropertyListWriter::writerWithStream(roomy.get())->writePropertyList(graph.get(), true), kZOK);
    EXPECT_EQ(roomy->taken().size(), whole);
}

TEST(ZPropertyListWriterTest, EachListStandsAlone) {
    // One writer, two lists on one stream: the second list's offsets count
    // from its own first byte and carry nothing of the first.
    ZRef<ZMutableData> data = ZMutableData::data();
    ZRef<ZPropertyListWriter> writer =
        ZPropertyListWriter::writerWithStream(ZDataOutputStream::streamWithData(data.get()).get());
    Object first = D({{S("first"), A({I(1), I(2), I(3)})}});
    Object second = A({S("second")});
    ASSERT_EQ(writer->writePropertyList(first.get(), true), kZOK);
    const size_t split = data->length();
    ASSERT_EQ(writer->writePropertyList(second.get(), true), kZOK);
    Bytes all = bytesOf(data.get());
    Bytes tail(all.begin() + static_cast<std::ptrdiff_t>(split), all.end());
    EXPECT_EQ(hex(tail), hex(write(second)));
    Object back = read(Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(split)));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(first.get()));

    // appendToData after other bytes: the same.
    ZRef<ZMutableData> framed = ZMutableData::dataWithBytes("\x05\x00\x00\x00", 4);
    ASSERT_EQ(ZPropertyList::appendToData(second.get(), framed.get()), kZOK);
    Bytes appended = bytesOf(framed.get());
    EXPECT_EQ(hex(Bytes(appended.begin() + 4, appended.end())), hex(write(second)));
}

// Writes a list of its own inside each write it takes, as a stream that
// logs or mirrors what passes through may do: through a writer of its own,
// or appended to a data.
class NestingOutputStream : public ZOutputStream {
public:
    enum class Inner { Written, Appended };
    static ZRef<NestingOutputStream> make(Object inner, Inner how) {
        return ZRef<NestingOutputStream>(new NestingOutputStream(std::move(inner), how));
    }
    ZResult write(const void* bytes, uint64_t length) override {
        const auto* p = static_cast<const uint8_t*>(bytes);
        m_taken.insert(m_taken.end(), p, p + length);
        if (m_how == Inner::Written) {
            m_innerLists.push_back(ZPropertyListTestSupport::write(m_inner));
        } else {
            ZRef<ZMutableData> data = ZMutableData::data();
            EXPECT_EQ(ZPropertyList::appendToData(m_inner.get(), data.get()), kZOK);
            m_innerLists.push_back(bytesOf(data.get()));
        }
        return kZOK;
    }
    const Bytes& taken() const { return m_taken; }
    const std::vector<Bytes>& innerLists() const { return m_innerLists; }

protected:
    ~NestingOutputStream() override = default;

private:
    NestingOutputStream(Object inner, Inner how) : m_inner(std::move(inner)), m_how(how) {}
    Object m_inner;
    Inner m_how;
    Bytes m_taken;
    std::vector<Bytes> m_innerLists;
};

TEST(ZPropertyListWriterTest, ListsWrittenInsideAWriteStandAlone) {
    // The outer list is large enough to reach the stream in several writes,
    // each of which writes a whole list of its own on the same thread.
    Object inner = D({{S("inner"), A({I(7), S("x")})}});
    Bytes payload(100000, 9);
    Object outer = A({S("a"), Data(payload), S("b"), Data(payload), S("a")});
    ZRef<NestingOutputStream> stream = NestingOutputStream::make(inner, NestingOutputStream::Inner::Written);
    ASSERT_EQ(ZPropertyListWriter::writerWithStream(stream.get())->writePropertyList(outer.get(), true), kZOK);
    EXPECT_EQ(hex(stream->taken()), hex(write(outer)));
    ASSERT_FALSE(stream->innerLists().empty());
    for (const Bytes& list : stream->innerLists())
        EXPECT_EQ(hex(list), hex(write(inner)));
}

TEST(ZPropertyListWriterTest, SmallListsAfterALargeOneAreUnchanged) {
    // Lists of one thread share what the writer keeps between them; a list
    // with many distinct and repeated objects leaves nothing behind.
    Object small = D({{S("method"), S("ping")}, {S("seq"), I(42)}, {S("payload"), Data(Bytes(16, 'p'))}});
    const Bytes before = write(small);
    ZRef<ZMutableArray> large = ZMutableArray::array();
    for (int i = 0; i < 6000; ++i) {
        Object item = i % 3 == 0 ? A({S(std::to_string(i % 500).c_str()), I(i % 700)}) : S(std::to_string(i).c_str());
        ASSERT_TRUE(large->addObject(item.get()).ok());
    }
    Object back = read(write(Object(large)));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(large.get()));
    EXPECT_EQ(hex(write(small)), hex(before));
}

TEST(ZPropertyListWriterTest, AppendingToDataWritesWhatAStreamGets) {
    // appendToData writes to the data without a stream: the same bytes after
    // those already there, for a list that fits the writer's buffer, one
    // that fills it several times, and one whose payloads pass it by.
    Bytes payload(100000, 9);
    ZRef<ZMutableArray> many = ZMutableArray::array();
    for (int i = 0; i < 6000; ++i)
        ASSERT_TRUE(many->addObject(S(("item " + std::to_string(i)).c_str()).get()).ok());
    const Object graphs[] = {
        D({{S("msg"), S("updateState")}, {S("sessionId"), I(1)}, {S("userName"), S("user")}}),
        Object(many),
        A({S("a"), Data(payload), D({{S("b"), Data(payload)}}), S("a")}),
    };
    for (const Object& graph : graphs) {
        ZRef<ZMutableData> framed = ZMutableData::dataWithBytes("\x01\x02\x03\x04", 4);
        ASSERT_EQ(ZPropertyList::appendToData(graph.get(), framed.get()), kZOK);
        const Bytes all = bytesOf(framed.get());
        ASSERT_GE(all.size(), 4u);
        EXPECT_EQ(hex(Bytes(all.begin(), all.begin() + 4)), "01 02 03 04");
        EXPECT_EQ(hex(Bytes(all.begin() + 4, all.end())), hex(write(graph)));
    }
    EXPECT_EQ(ZPropertyList::appendToData(graphs[0].get(), nullptr), kZErrInvalidArguments);

    // A list appended to data while the thread writes another to a stream:
    // each stands alone.
    Object inner = D({{S("inner"), A({I(7), S("x")})}});
    ZRef<NestingOutputStream> stream = NestingOutputStream::make(inner, NestingOutputStream::Inner::Appended);
    ASSERT_EQ(ZPropertyListWriter::writerWithStream(stream.get())->writePropertyList(graphs[2].get(), true), kZOK);
    EXPECT_EQ(hex(stream->taken()), hex(write(graphs[2])));
    ASSERT_FALSE(stream->innerLists().empty());
    for (const Bytes& list : stream->innerLists())
        EXPECT_EQ(hex(list), hex(write(inner)));
}

}  // namespace

namespace {

// Data payloads of 2 KiB and more are recorded rather than copied; the data
// with each put in at its offset is the list written whole, whatever the
// payloads' places, sizes, sharing and number.
TEST(ZPropertyListWriterTest, ReferencedPayloadsMakeTheSameList) {
    const Bytes small(2047, 0x11), edge(2048, 0x22), large(70000, 0x33);
    const Object shared = Data(Bytes(16384, 0x44));
    const std::vector<std::pair<const char*, Object>> cases = {
        {"no data", D({{S("a"), I(1)}})},
        {"below the size", D({{S("p"), Data(small)}})},
        {"at the size", D({{S("p"), Data(edge)}})},
        {"root payload", Data(large)},
        {"several among others",
         D({{S("a"), Data(edge)}, {S("b"), A({Data(large), S("x"), Data(small), Data(large)})}, {S("c"), I(7)}})},
        {"one object twice", A({shared, I(1), shared})},
        {"equal objects", A({Data(Bytes(4096, 0x55)), Data(Bytes(4096, 0x55)), Data(Bytes(4096, 0x56))})},
    };
    for (const auto& [name, root] : cases) {
        for (bool unique : {true, false}) {
            const Bytes whole = write(root, unique);
            ZRef<ZMutableData> data = ZMutableData::dataWithBytes("pre", 3);
            std::vector<ZPropertyListWriter::Reference> references{{0, nullptr, 0}};  // cleared first
            ASSERT_EQ(ZPropertyListWriter::appendPropertyListToData(root.get(), unique, data.get(), references), kZOK)
                << name;
            const auto* bytes = static_cast<const uint8_t*>(data->bytes());
            Bytes joined;
            size_t position = 3;
            size_t referenced = 0;
            for (const ZPropertyListWriter::Reference& reference : references) {
                ASSERT_GE(reference.offset, position) << name;
                ASSERT_GE(reference.length, 2048u) << name;
                joined.insert(joined.end(), bytes + position, bytes + reference.offset);
                const auto* payload = static_cast<const uint8_t*>(reference.bytes);
                joined.insert(joined.end(), payload, payload + reference.length);
                position = reference.offset;
                referenced += reference.length;
            }
            joined.insert(joined.end(), bytes + position, bytes + data->length());
            EXPECT_EQ(joined, whole) << name << " unique " << unique;
            // What was referenced is left out of the data.
            EXPECT_EQ(data->length() - 3 + referenced, whole.size()) << name;
            EXPECT_EQ(references.empty(), std::string(name) == "no data" || std::string(name) == "below the size")
                << name;
        }
    }
}

}  // namespace
