#include "ArborFoundation/Data/ZData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZMem.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZTestStrings.h"

namespace {

std::vector<uint8_t> contents(const ZData* data) {
    const auto* bytes = static_cast<const uint8_t*>(data->bytes());
    return bytes ? std::vector<uint8_t>(bytes, bytes + data->length()) : std::vector<uint8_t>();
}

const uint8_t kFive[5] = {0, 1, 2, 3, 4};

TEST(ZData, EmptyDataHasNoBuffer) {
    const ZRef<ZData> empties[] = {ZData::dataWithBytes(nullptr, 5), ZData::dataWithBytes(kFive, 0),
                                   ZData::dataWithBytesNoCopyFreeWhenDone(const_cast<uint8_t*>(kFive), 0, false)};
    for (const ZRef<ZData>& empty : empties) {
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->bytes(), nullptr);
        EXPECT_EQ(empty->length(), 0u);
        EXPECT_EQ(empty->hash(), 0u);
        EXPECT_TRUE(empty->isEqual(empties[0].get()));
        EXPECT_TRUE(empty->isEqual(ZMutableData::data().get()));
        EXPECT_EQ(ZTestText(empty->description()), "<ZData: >");
        EXPECT_EQ(ZTestText(empty->hexString()), "");
    }
    // A handed-over buffer that is not kept is freed, not leaked.
    ZRef<ZData> adopted = ZData::dataWithBytesNoCopy(ZMemAlloc(16), 0);
    EXPECT_EQ(adopted->bytes(), nullptr);
}

TEST(ZData, CopiesOrWrapsItsBytes) {
    uint8_t source[5] = {0, 1, 2, 3, 4};
    ZRef<ZData> copied = ZData::dataWithBytes(source, 5);
    EXPECT_NE(copied->bytes(), source);
    source[0] = 9;
    EXPECT_EQ(contents(copied.get()), std::vector<uint8_t>({0, 1, 2, 3, 4}));

    ZRef<ZData> wrapped = ZData::dataWithBytesNoCopyFreeWhenDone(source, 5, /*freeWhenDone=*/false);
    EXPECT_EQ(wrapped->bytes(), source);
    wrapped = nullptr;  // does not free the stack buffer
    EXPECT_EQ(source[0], 9);

    auto* owned = static_cast<uint8_t*>(ZMemAlloc(3));
    std::memcpy(owned, "abc", 3);
    ZRef<ZData> adopted = ZData::dataWithBytesNoCopy(owned, 3);  // freed by the data (the sanitizer checks)
    EXPECT_EQ(adopted->bytes(), owned);
    EXPECT_EQ(adopted->length(), 3u);
}

TEST(ZData, GetBytesAndSubdata) {
    ZRef<ZData> data = ZData::dataWithBytes(kFive, 5);
    uint8_t buffer[8];
    std::memset(buffer, 0xEE, sizeof buffer);
    data->getBytes(buffer, 3);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), std::vector<uint8_t>({0, 1, 2, 0xEE}));
    data->getBytes(buffer, 8);  // at most the length
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 6), std::vector<uint8_t>({0, 1, 2, 3, 4, 0xEE}));
    data->getBytes(nullptr, 8);

    ZRef<ZData> sub = data->subdataWithRange(ZMakeRange(1, 3));
    ASSERT_TRUE(sub);
    EXPECT_EQ(contents(sub.get()), std::vector<uint8_t>({1, 2, 3}));
    EXPECT_STREQ(sub->className(), "ZData");
    ZRef<ZData> none = data->subdataWithRange(ZMakeRange(5, 0));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->length(), 0u);
    // Ranges outside the data answer null instead of reading past it.
    EXPECT_FALSE(data->subdataWithRange(ZMakeRange(4, 2)));
    EXPECT_FALSE(data->subdataWithRange(ZMakeRange(6, 0)));
    EXPECT_FALSE(data->subdataWithRange(ZMakeRange(2, ~0ull)));
}

TEST(ZData, HashXorsTheFirstSixteenWordsWithTheLength) {
    EXPECT_EQ(ZData::dataWithBytes(kFive, 5)->hash(), 5u);
    const uint8_t other[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(ZData::dataWithBytes(other, 5)->hash(), 5u);
    EXPECT_FALSE(ZData::dataWithBytes(kFive, 5)->isEqual(ZData::dataWithBytes(other, 5).get()));

    std::vector<uint8_t> bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 29 + 3);
    auto word = [&bytes](size_t index) {
        uint64_t w = 0;
        for (int k = 7; k >= 0; --k)
            w = (w << 8) | bytes[index * 8 + k];
        return w;
    };
    EXPECT_EQ(ZData::dataWithBytes(bytes.data(), 8)->hash(), 8 ^ word(0));
    EXPECT_EQ(ZData::dataWithBytes(bytes.data(), 23)->hash(), 23 ^ word(0) ^ word(1));
    uint64_t expected = 300;
    for (size_t i = 0; i < 16; ++i)
        expected ^= word(i);
    EXPECT_EQ(ZData::dataWithBytes(bytes.data(), 300)->hash(), expected);
    EXPECT_EQ(ZMutableData::dataWithBytes(bytes.data(), 300)->hash(), expected);
}

TEST(ZData, EqualityAcrossMutableAndImmutable) {
    ZRef<ZData> data = ZData::dataWithBytes(kFive, 5);
    ZRef<ZMutableData> mutableData = ZMutableData::dataWithBytes(kFive, 5);
    EXPECT_TRUE(data->isEqual(mutableData.get()));
    EXPECT_TRUE(mutableData->isEqual(data.get()));
    EXPECT_FALSE(data->isEqual(ZData::dataWithBytes(kFive, 4).get()));
    EXPECT_FALSE(data->isEqual(ZNumber::numberWithInt(5).get()));
    EXPECT_FALSE(data->isEqual(nullptr));
    // A mutable data emptied but keeping its buffer equals one without.
    EXPECT_TRUE(mutableData->setLength(0).ok());
    EXPECT_TRUE(mutableData->isEqual(ZData::dataWithBytes(nullptr, 0).get()));
    EXPECT_TRUE(ZData::dataWithBytes(nullptr, 0)->isEqual(mutableData.get()));
}

TEST(ZData, CopiesAreNewObjectsOfTheRightClass) {
    ZRef<ZMutableData> mutableData = ZMutableData::dataWithBytes(kFive, 5);
    ZRef<ZObject> copy = mutableData->copy();
    ASSERT_TRUE(copy);
    EXPECT_STREQ(copy->className(), "ZData");
    EXPECT_EQ(ZConformsTo<ZMutableData>(copy), nullptr);
    EXPECT_TRUE(copy->isEqual(mutableData.get()));

    ZRef<ZData> data = ZData::dataWithBytes(kFive, 5);
    ZRef<ZObject> immutableCopy = data->copy();
    EXPECT_NE(immutableCopy.get(), static_cast<ZObject*>(data.get()));
    ZRef<ZObject> mutableCopy = data->mutableCopy();
    ZMutableData* grown = ZConformsTo<ZMutableData>(mutableCopy);
    ASSERT_NE(grown, nullptr);
    EXPECT_TRUE(grown->isEqual(data.get()));
    EXPECT_TRUE(grown->appendByte(5).ok());
    EXPECT_EQ(data->length(), 5u);

    EXPECT_STREQ(grown->className(), "ZMutableData");
    EXPECT_EQ(ZConformsTo<ZData>(grown), static_cast<ZData*>(grown));
    EXPECT_NE(ZConformsTo<ZObject>(grown), nullptr);
}

TEST(ZData, DescriptionAndHexString) {
    const uint8_t bytes[2] = {0x0A, 0xFF};
    ZRef<ZData> data = ZData::dataWithBytes(bytes, 2);
    EXPECT_EQ(ZTestText(data->hexString()), "0aff");
    EXPECT_EQ(ZTestText(data->description()), "<ZData: 0AFF>");

    std::vector<uint8_t> many(64);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<uint8_t>(0xA0 + i);
    std::string description63 = ZTestText(ZData::dataWithBytes(many.data(), 63)->description());
    EXPECT_EQ(description63.size(), std::string("<ZData: >").size() + 126);
    EXPECT_EQ(description63.substr(0, 14), "<ZData: A0A1A2");
    EXPECT_EQ(ZTestText(ZData::dataWithBytes(many.data(), 64)->description()),
              "<ZData: huge amount (64) of uninteresting bytes>");
    EXPECT_EQ(ZTestText(ZMutableData::dataWithBytes(bytes, 2)->description()), "<ZData: 0AFF>");

    std::vector<uint8_t> all(256);
    std::string expected;
    for (int i = 0; i < 256; ++i) {
        all[i] = static_cast<uint8_t>(i);
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", i);
        expected += pair;
    }
    EXPECT_EQ(ZTestText(ZData::dataWithBytes(all.data(), all.size())->hexString()), expected);
}

TEST(ZData, SearchFindsTheFirstMatch) {
    ZRef<ZData> data = ZData::dataWithBytes(kFive, 5);
    const uint8_t p34[] = {3, 4}, p12[] = {1, 2}, p23[] = {2, 3}, p45[] = {4, 5};
    struct Case {
        const char* name;
        const uint8_t* pattern;
        size_t length;
        uint32_t options;
        ZRange range;
        ZRange found;
    };
    const Case cases[] = {
        {"at the very end", p34, 2, 0, {0, 5}, {3, 2}},
        {"whole data", kFive, 5, 0, {0, 5}, {0, 5}},
        {"past the end", p45, 2, 0, {0, 5}, kZRangeNotFound},
        {"outside the range", p12, 2, 0, {2, 3}, kZRangeNotFound},
        {"inside the range", p23, 2, 0, {1, 3}, {2, 2}},
        {"anchored start", p12, 2, kZDataSearchAnchored, {1, 4}, {1, 2}},
        {"anchored end", p34, 2, kZDataSearchAnchored, {1, 4}, {3, 2}},
        {"anchored middle", p23, 2, kZDataSearchAnchored, {1, 4}, kZRangeNotFound},
        {"other option bits", p23, 2, 1 | 4 | 8, {0, 5}, {2, 2}},
        {"empty pattern", p12, 0, 0, {2, 3}, {2, 0}},
        {"empty anchored", p12, 0, kZDataSearchAnchored, {4, 1}, {4, 0}},
        {"longer than range", kFive, 3, 0, {0, 2}, kZRangeNotFound},
        {"range past end", p34, 2, 0, {3, 3}, kZRangeNotFound},
        {"range overflowing", p34, 2, 0, {3, ~0ull}, kZRangeNotFound},
        {"null pattern", nullptr, 2, 0, {0, 5}, kZRangeNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(data->rangeOfBytesInRange(c.pattern, c.length, c.options, c.range), c.found);
    }
    EXPECT_EQ(data->rangeOfBytes(p34, 2, 0), ZMakeRange(3, 2));
    const uint8_t repeated[] = {7, 1, 7, 1, 7};
    EXPECT_EQ(ZData::dataWithBytes(repeated, 5)->rangeOfBytes(repeated + 2, 2, 0), ZMakeRange(0, 2));
    EXPECT_EQ(data->rangeOfData(ZData::dataWithBytes(p23, 2).get(), 0, ZMakeRange(0, 5)), ZMakeRange(2, 2));
    EXPECT_EQ(data->rangeOfData(nullptr, 0, ZMakeRange(0, 5)), kZRangeNotFound);
    ZRef<ZData> empty = ZData::dataWithBytes(nullptr, 0);
    EXPECT_EQ(empty->rangeOfBytes(p12, 0, 0), ZMakeRange(0, 0));
    EXPECT_EQ(empty->rangeOfBytes(p12, 1, 0), kZRangeNotFound);
}

// The search is checked against a plain scan on random bytes.
TEST(ZData, SearchAgreesWithAPlainScan) {
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> bytes(random() % 40);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random() % 3);
        ZRef<ZData> data = ZData::dataWithBytes(bytes.data(), bytes.size());
        std::vector<uint8_t> pattern(random() % 4);
        for (uint8_t& b : pattern)
            b = static_cast<uint8_t>(random() % 3);
        uint64_t location = bytes.empty() ? 0 : random() % (bytes.size() + 1);
        uint64_t length = random() % (bytes.size() - location + 1);
        ZRange expected = kZRangeNotFound;
        if (pattern.size() <= length) {
            for (uint64_t at = location; at + pattern.size() <= location + length; ++at) {
                if (pattern.empty() || std::memcmp(bytes.data() + at, pattern.data(), pattern.size()) == 0) {
                    expected = ZMakeRange(at, pattern.size());
                    break;
                }
            }
        }
        ASSERT_EQ(data->rangeOfBytesInRange(pattern.data(), pattern.size(), 0, ZMakeRange(location, length)),
                  expected)
            << "round " << round;
    }
}

TEST(ZMutableData, CapacityGrowsAndShrinksInPowersOfTwo) {
    EXPECT_EQ(ZMutableData::capacityForLength(0), 8u);
    EXPECT_EQ(ZMutableData::capacityForLength(8), 8u);
    EXPECT_EQ(ZMutableData::capacityForLength(9), 16u);
    EXPECT_EQ(ZMutableData::capacityForLength(1000), 1024u);
    EXPECT_EQ(ZMutableData::capacityForLength(1ull << 63), 1ull << 63);
    EXPECT_EQ(ZMutableData::capacityForLength((1ull << 63) + 1), 0u);

    ZRef<ZMutableData> data = ZMutableData::dataWithLength(3);
    EXPECT_EQ(contents(data.get()), std::vector<uint8_t>({0, 0, 0}));
    struct Step {
        size_t length;
        size_t capacity;
    };
    const Step steps[] = {
        {3, 8}, {9, 16}, {4, 16},    // 8 is not below half of 16
        {64, 64}, {10, 16},          // 16 is below half of 64
        {2, 16}, {0, 16},            // a capacity of 16 never shrinks
        {100, 128}, {33, 128}, {32, 32}, {31, 32}, {16, 32}, {8, 8}, {0, 8},  // never back to no buffer
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.length);
        EXPECT_TRUE(data->setLength(s.length).ok());
        EXPECT_EQ(data->length(), s.length);
        EXPECT_EQ(data->capacity(), s.capacity);
    }
    // Contents survive growth and shrinking.
    ZRef<ZMutableData> kept = ZMutableData::dataWithBytes(kFive, 5);
    EXPECT_TRUE(kept->setLength(1000).ok());
    EXPECT_TRUE(kept->setLength(5).ok());
    EXPECT_EQ(kept->capacity(), 8u);
    EXPECT_EQ(contents(kept.get()), std::vector<uint8_t>({0, 1, 2, 3, 4}));
    // A length no buffer can hold fails and leaves the data unchanged.
    EXPECT_TRUE(kept->setLength(SIZE_MAX).failed());
    EXPECT_EQ(contents(kept.get()), std::vector<uint8_t>({0, 1, 2, 3, 4}));
}

TEST(ZMutableData, ReservedCapacityIsKept) {
    ZRef<ZMutableData> data = ZMutableData::dataWithCapacity(1000);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->length(), 0u);
    EXPECT_EQ(data->capacity(), 1024u);
    EXPECT_NE(data->mutableBytes(), nullptr);
    EXPECT_TRUE(data->setLength(1000).ok());
    std::memset(data->mutableBytes(), 7, 1000);
    EXPECT_TRUE(data->setLength(0).ok());
    EXPECT_EQ(data->capacity(), 1024u);
    EXPECT_TRUE(data->setLength(5000).ok());
    EXPECT_EQ(data->capacity(), 8192u);
    EXPECT_TRUE(data->setLength(10).ok());
    EXPECT_EQ(data->capacity(), 8192u);  // 16 is not above the reserved 1000

    ZRef<ZMutableData> empty = ZMutableData::data();
    EXPECT_EQ(empty->capacity(), 0u);
    EXPECT_EQ(empty->bytes(), nullptr);
    EXPECT_EQ(ZMutableData::dataWithLength(0)->capacity(), 0u);
    EXPECT_FALSE(ZMutableData::dataWithCapacity(SIZE_MAX));
    EXPECT_FALSE(ZMutableData::dataWithLength(SIZE_MAX));
}

TEST(ZMutableData, AppendGrowsAtTheEnd) {
    ZRef<ZMutableData> data = ZMutableData::data();
    EXPECT_TRUE(data->appendBytes(kFive, 0).ok());
    EXPECT_EQ(data->capacity(), 0u);
    EXPECT_TRUE(data->appendBytes(kFive, 5).ok());
    EXPECT_TRUE(data->appendByte(9).ok());
    EXPECT_TRUE(data->appendData(ZData::dataWithBytes(kFive + 1, 2).get()).ok());
    EXPECT_TRUE(data->appendData(nullptr).ok());
    EXPECT_EQ(contents(data.get()), std::vector<uint8_t>({0, 1, 2, 3, 4, 9, 1, 2}));
    EXPECT_EQ(data->capacity(), 8u);
    // Appending a data to itself, across a reallocation.
    EXPECT_TRUE(data->appendData(data.get()).ok());
    EXPECT_EQ(contents(data.get()), std::vector<uint8_t>({0, 1, 2, 3, 4, 9, 1, 2, 0, 1, 2, 3, 4, 9, 1, 2}));
    EXPECT_EQ(data->capacity(), 16u);
    EXPECT_TRUE(data->appendBytes(static_cast<const uint8_t*>(data->bytes()) + 14, 2).ok());
    EXPECT_EQ(data->length(), 18u);
    EXPECT_EQ(static_cast<const uint8_t*>(data->bytes())[16], 1);
    EXPECT_EQ(static_cast<const uint8_t*>(data->bytes())[17], 2);
    EXPECT_TRUE(data->appendBytes(kFive, SIZE_MAX).failed());
    EXPECT_EQ(data->length(), 18u);

    // Repeated 2048-byte appends only reallocate at powers of two.
    ZRef<ZMutableData> big = ZMutableData::data();
    std::vector<uint8_t> block(2048, 0x5A);
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(big->appendBytes(block.data(), block.size()).ok());
    EXPECT_EQ(big->length(), 204800u);
    EXPECT_EQ(big->capacity(), 262144u);
}

TEST(ZMutableData, ReplaceBytesInRange) {
    const uint8_t nine[] = {9};
    const uint8_t seven89[] = {7, 8, 9};
    const uint8_t ab[] = {0xA, 0xB};
    struct Case {
        const char* name;
        ZRange range;
        const uint8_t* bytes;
        size_t n;
        std::vector<uint8_t> result;
    };
    const Case cases[] = {
        {"shrink", {1, 2}, nine, 1, {0, 9, 3, 4}},
        {"grow", {1, 2}, seven89, 3, {0, 7, 8, 9, 3, 4}},
        {"same size", {1, 2}, ab, 2, {0, 0xA, 0xB, 3, 4}},
        {"insert at start", {0, 0}, ab, 2, {0xA, 0xB, 0, 1, 2, 3, 4}},
        {"insert at end", {5, 0}, ab, 2, {0, 1, 2, 3, 4, 0xA, 0xB}},
        {"remove tail", {3, 2}, nullptr, 0, {0, 1, 2}},
        {"remove head", {0, 2}, nullptr, 0, {2, 3, 4}},
        // Without bytes the range keeps its bytes and opened space reads as zeros.
        {"open a gap", {2, 0}, nullptr, 2, {0, 1, 0, 0, 2, 3, 4}},
        {"grow, no bytes", {1, 1}, nullptr, 3, {0, 1, 0, 0, 2, 3, 4}},
        {"same size, no bytes", {1, 2}, nullptr, 2, {0, 1, 2, 3, 4}},
        {"shrink, no bytes", {1, 3}, nullptr, 1, {0, 1, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<ZMutableData> data = ZMutableData::dataWithBytes(kFive, 5);
        EXPECT_TRUE(data->replaceBytesInRange(c.range, c.bytes, c.n).ok());
        EXPECT_EQ(contents(data.get()), c.result);
    }

    ZRef<ZMutableData> data = ZMutableData::dataWithBytes(kFive, 5);
    EXPECT_TRUE(data->removeBytesInRange(ZMakeRange(0, 5)).ok());
    EXPECT_EQ(data->length(), 0u);
    EXPECT_EQ(data->capacity(), 8u);
    EXPECT_NE(data->bytes(), nullptr);

    // Ranges outside the data fail and change nothing.
    ZRef<ZMutableData> checked = ZMutableData::dataWithBytes(kFive, 5);
    EXPECT_TRUE(checked->replaceBytesInRange(ZMakeRange(4, 2), nine, 1).failed());
    EXPECT_TRUE(checked->removeBytesInRange(ZMakeRange(6, 0)).failed());
    EXPECT_TRUE(checked->removeBytesInRange(ZMakeRange(1, ~0ull)).failed());
    EXPECT_EQ(contents(checked.get()), std::vector<uint8_t>({0, 1, 2, 3, 4}));

    // Replacement bytes taken from the data itself.
    ZRef<ZMutableData> self = ZMutableData::dataWithBytes(kFive, 5);
    EXPECT_TRUE(self->replaceBytesInRange(ZMakeRange(0, 1), static_cast<const uint8_t*>(self->bytes()) + 2, 3).ok());
    EXPECT_EQ(contents(self.get()), std::vector<uint8_t>({2, 3, 4, 1, 2, 3, 4}));
    EXPECT_TRUE(self->replaceBytesInRange(ZMakeRange(0, 4), static_cast<const uint8_t*>(self->bytes()) + 4, 2).ok());
    EXPECT_EQ(contents(self.get()), std::vector<uint8_t>({2, 3, 2, 3, 4}));
}

// Random edits checked against std::vector.
TEST(ZMutableData, EditsAgreeWithAVector) {
    std::mt19937 random(11);
    ZRef<ZMutableData> data = ZMutableData::data();
    std::vector<uint8_t> model;
    for (int step = 0; step < 3000; ++step) {
        size_t location = random() % (model.size() + 1);
        size_t length = random() % (model.size() - location + 1);
        std::vector<uint8_t> insert(random() % (step % 50 == 0 ? 300 : 20));
        for (uint8_t& b : insert)
            b = static_cast<uint8_t>(random());
        ASSERT_TRUE(data->replaceBytesInRange(ZMakeRange(location, length), insert.data(), insert.size()).ok());
        model.erase(model.begin() + location, model.begin() + location + length);
        model.insert(model.begin() + location, insert.begin(), insert.end());
        ASSERT_EQ(contents(data.get()), model) << "step " << step;
        size_t capacity = data->capacity();
        ASSERT_TRUE(capacity == 0 || (capacity >= 8 && (capacity & (capacity - 1)) == 0));
        ASSERT_GE(capacity, data->length());
    }
}

TEST(ZMutableData, SetData) {
    ZRef<ZMutableData> data = ZMutableData::dataWithLength(100);
    EXPECT_TRUE(data->setData(ZData::dataWithBytes(kFive, 5).get()).ok());
    EXPECT_EQ(contents(data.get()), std::vector<uint8_t>({0, 1, 2, 3, 4}));
    EXPECT_EQ(data->capacity(), 8u);
    EXPECT_TRUE(data->setData(data.get()).ok());
    EXPECT_EQ(contents(data.get()), std::vector<uint8_t>({0, 1, 2, 3, 4}));
    // A data wrapping part of this one's own buffer.
    ZRef<ZData> view = ZData::dataWithBytesNoCopyFreeWhenDone(
        static_cast<uint8_t*>(data->mutableBytes()) + 1, 3, /*freeWhenDone=*/false);
    EXPECT_TRUE(data->setData(view.get()).ok());
    view = nullptr;
    EXPECT_EQ(contents(data.get()), std::vector<uint8_t>({1, 2, 3}));
    EXPECT_TRUE(data->setData(nullptr).ok());
    EXPECT_EQ(data->length(), 0u);
    EXPECT_EQ(data->capacity(), 0u);
    EXPECT_EQ(data->bytes(), nullptr);
    EXPECT_TRUE(data->appendByte(1).ok());
    EXPECT_EQ(data->capacity(), 8u);
}

}  // namespace

// A data over a keeper's bytes retains the keeper for its life and reads
// those very bytes; without a keeper it is an ordinary copy.
TEST(ZData, BytesKeptByAnotherObject) {
    ZRef<ZMutableData> keeper = ZMutableData::dataWithBytes("abcdefgh", 8);
    const auto* inside = static_cast<const uint8_t*>(keeper->bytes()) + 2;
    const int32_t before = keeper->retainCount();
    {
        ZRef<ZData> kept = ZData::dataWithBytesKeptBy(inside, 4, keeper.get());
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->bytes(), inside);
        EXPECT_EQ(kept->length(), 4u);
        EXPECT_EQ(keeper->retainCount(), before + 1);
        EXPECT_TRUE(ZObjectsEqual(kept.get(), ZData::dataWithBytes("cdef", 4).get()));
        EXPECT_STREQ(kept->className(), "ZData");
        ZRef<ZData> copied = ZData::dataWithBytesKeptBy(inside, 4, nullptr);
        EXPECT_NE(copied->bytes(), inside);
        EXPECT_TRUE(ZObjectsEqual(copied.get(), kept.get()));
        EXPECT_EQ(ZData::dataWithBytesKeptBy(inside, 0, keeper.get())->length(), 0u);
    }
    EXPECT_EQ(keeper->retainCount(), before);
}
