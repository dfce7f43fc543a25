#include "ArborFoundation/Collections/ZPtrVector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

void* ptr(uintptr_t n) { return reinterpret_cast<void*>(n); }

std::vector<uintptr_t> contents(const ZPtrVector& v) {
    std::vector<uintptr_t> out;
    for (uint64_t i = 0; i < v.count(); ++i)
        out.push_back(reinterpret_cast<uintptr_t>(v.at(i)));
    return out;
}

TEST(ZPtrVectorTest, CapacityFollowsThePolicy) {
    struct Step {
        uint64_t count;
        uint64_t capacity;
    };
    struct Case {
        const char* name;
        uint8_t policy;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"power of two grows from 8 and doubles",
         ZPtrVector::kZPtrVectorPowerOfTwo,
         {{0, 0}, {1, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 32}, {33, 64}}},
        {"power of two shrinks only below half",
         ZPtrVector::kZPtrVectorPowerOfTwo,
         {{33, 64}, {32, 64}, {17, 64}, {16, 16}, {9, 16}, {8, 16}, {1, 16}, {0, 16}}},
        {"power of two drops straight to 8", ZPtrVector::kZPtrVectorPowerOfTwo, {{33, 64}, {0, 8}}},
        {"32 shrinks to 8 at 8", ZPtrVector::kZPtrVectorPowerOfTwo, {{32, 32}, {9, 32}, {8, 8}}},
        {"keep capacity never shrinks",
         ZPtrVector::kZPtrVectorPowerOfTwo | ZPtrVector::kZPtrVectorKeepCapacity,
         {{33, 64}, {1, 64}, {0, 64}, {65, 128}}},
        {"exact", ZPtrVector::kZPtrVectorExact, {{3, 3}, {10, 10}, {2, 2}, {0, 0}, {1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZPtrVector v(c.policy);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.count);
            ASSERT_EQ(v.resize(step.count), kZOK);
            EXPECT_EQ(v.count(), step.count);
            EXPECT_EQ(v.capacity(), step.capacity);
            EXPECT_EQ(v.items() == nullptr, step.capacity == 0);
        }
    }
}

TEST(ZPtrVectorTest, InsertAndRemoveMoveTheOtherSlots) {
    ZPtrVector v(ZPtrVector::kZPtrVectorPowerOfTwo);
    for (uintptr_t i = 1; i <= 10; ++i)
        ASSERT_EQ(v.append(ptr(i)), kZOK);
    EXPECT_EQ(v.insertAt(0, ptr(100)), kZOK);
    EXPECT_EQ(v.insertAt(5, ptr(200)), kZOK);
    EXPECT_EQ(v.insertAt(v.count(), ptr(300)), kZOK);
    EXPECT_EQ(contents(v), (std::vector<uintptr_t>{100, 1, 2, 3, 4, 200, 5, 6, 7, 8, 9, 10, 300}));
    EXPECT_EQ(v.removeRange(1, 4), kZOK);
    EXPECT_EQ(v.removeRange(v.count() - 1, 1), kZOK);
    EXPECT_EQ(v.removeRange(3, 0), kZOK);
    EXPECT_EQ(contents(v), (std::vector<uintptr_t>{100, 200, 5, 6, 7, 8, 9, 10}));
}

TEST(ZPtrVectorTest, BadArgumentsChangeNothing) {
    ZPtrVector v(ZPtrVector::kZPtrVectorPowerOfTwo);
    EXPECT_TRUE(v.append(ptr(1)).ok());
    EXPECT_TRUE(v.append(ptr(2)).ok());
    EXPECT_EQ(v.insertAt(3, ptr(9)), kZErrInvalidArguments);
    EXPECT_EQ(v.removeRange(2, 1), kZErrInvalidArguments);
    EXPECT_EQ(v.removeRange(1, UINT64_MAX), kZErrInvalidArguments);
    EXPECT_EQ(v.resize(UINT64_MAX), kZErrOverflow);
    ZPtrVector exact;
    EXPECT_EQ(exact.resize(UINT64_MAX / 4), kZErrOverflow);
    EXPECT_EQ(contents(v), (std::vector<uintptr_t>{1, 2}));
    EXPECT_EQ(v.capacity(), 8u);
}

TEST(ZPtrVectorTest, GrowingExposesNullSlots) {
    ZPtrVector v;
    EXPECT_TRUE(v.resize(2).ok());
    v.setAt(0, ptr(1));
    v.setAt(1, ptr(2));
    EXPECT_TRUE(v.resize(1).ok());
    EXPECT_TRUE(v.resize(4).ok());
    EXPECT_EQ(contents(v), (std::vector<uintptr_t>{1, 0, 0, 0}));
}

TEST(ZPtrVectorTest, MovingHandsOverTheBlock) {
    ZPtrVector a(ZPtrVector::kZPtrVectorPowerOfTwo);
    EXPECT_TRUE(a.append(ptr(7)).ok());
    void** block = a.items();
    ZPtrVector b(std::move(a));
    EXPECT_EQ(b.items(), block);
    EXPECT_EQ(b.policy(), ZPtrVector::kZPtrVectorPowerOfTwo);
    EXPECT_EQ(a.count(), 0u);
    EXPECT_EQ(a.items(), nullptr);
    ZPtrVector c;
    EXPECT_TRUE(c.resize(3).ok());
    c = std::move(b);
    EXPECT_EQ(contents(c), (std::vector<uintptr_t>{7}));
}

}  // namespace
