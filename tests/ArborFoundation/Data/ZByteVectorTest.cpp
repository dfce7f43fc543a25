#include "ArborFoundation/Data/ZByteVector.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

std::vector<uint8_t> contents(const ZByteVector& v) {
    return v.bytes() ? std::vector<uint8_t>(v.bytes(), v.bytes() + v.length()) : std::vector<uint8_t>();
}

TEST(ZByteVector, PoliciesDecideTheCapacity) {
    struct Step {
        size_t length;
        size_t exact;
        size_t powerOfTwo;
        size_t keep;
    };
    const Step steps[] = {{3, 3, 8, 8}, {9, 9, 16, 16}, {100, 100, 128, 128}, {20, 20, 32, 128},
                          {16, 16, 32, 128}, {15, 15, 32, 128}, {0, 0, 8, 128}};
    ZByteVector exact;
    ZByteVector powerOfTwo(kZByteVectorPowerOfTwo);
    ZByteVector keep(kZByteVectorPowerOfTwo | kZByteVectorKeepCapacity);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.length);
        ASSERT_TRUE(exact.resize(s.length).ok());
        ASSERT_TRUE(powerOfTwo.resize(s.length).ok());
        ASSERT_TRUE(keep.resize(s.length).ok());
        EXPECT_EQ(exact.capacity(), s.exact);
        EXPECT_EQ(powerOfTwo.capacity(), s.powerOfTwo);
        EXPECT_EQ(keep.capacity(), s.keep);
        EXPECT_EQ(exact.length(), s.length);
    }
    EXPECT_EQ(exact.bytes(), nullptr);  // freed at 0
    EXPECT_TRUE(powerOfTwo.resize(SIZE_MAX).failed());
    EXPECT_EQ(powerOfTwo.length(), 0u);
}

TEST(ZByteVector, ReplaceAppendAndMove) {
    ZByteVector v(kZByteVectorPowerOfTwo);
    const uint8_t five[] = {0, 1, 2, 3, 4};
    const uint8_t nine[] = {9};
    EXPECT_TRUE(v.appendBytes(five, 5).ok());
    EXPECT_TRUE(v.replaceBytesInRange(ZMakeRange(1, 2), nine, 1).ok());
    EXPECT_EQ(contents(v), std::vector<uint8_t>({0, 9, 3, 4}));
    EXPECT_TRUE(v.replaceBytesInRange(ZMakeRange(1, 1), five, 3).ok());
    EXPECT_EQ(contents(v), std::vector<uint8_t>({0, 0, 1, 2, 3, 4}));
    EXPECT_TRUE(v.replaceBytesInRange(ZMakeRange(6, 0), nullptr, 2).ok());
    EXPECT_EQ(contents(v), std::vector<uint8_t>({0, 0, 1, 2, 3, 4, 0, 0}));
    EXPECT_TRUE(v.replaceBytesInRange(ZMakeRange(7, 2), nullptr, 0).failed());

    ZByteVector moved(std::move(v));
    EXPECT_EQ(v.length(), 0u);
    EXPECT_EQ(v.bytes(), nullptr);
    EXPECT_EQ(moved.length(), 8u);
    ZByteVector assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.length(), 8u);
    EXPECT_EQ(assigned.policy(), kZByteVectorPowerOfTwo);
    assigned.clear();
    EXPECT_EQ(assigned.capacity(), 0u);
}

}  // namespace
