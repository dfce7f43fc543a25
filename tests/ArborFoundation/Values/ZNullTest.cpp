#include "ArborFoundation/Values/ZNull.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

namespace {

TEST(ZNull, IsOneSharedInstanceEqualOnlyToItself) {
    ZRef<ZNull> a = ZNull::null();
    ZRef<ZNull> b = ZNull::null();
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_FALSE(a->isEqual(nullptr));
    EXPECT_FALSE(a->isEqual(ZNumber::numberWithInt(0).get()));
    EXPECT_EQ(a->hash(), 0u);
    EXPECT_STREQ(a->className(), "ZNull");
    EXPECT_STREQ(a->description()->UTF8String(), "ZNull");
    EXPECT_FALSE(a->copy());
    EXPECT_FALSE(a->mutableCopy());
    EXPECT_EQ(ZConformsTo<ZNull>(a), a.get());
    EXPECT_EQ(ZConformsTo<ZNumber>(a), nullptr);
}

TEST(ZNull, IsRegisteredWithTheClassFactory) {
    EXPECT_EQ(ZClassFactory::shared()->implementationCount(true, ZNull::kClassName), 1);
    // A fresh object by name is a different instance, still a ZNull.
    ZRef<ZObject> made = ZClassFactory::shared()->createInstance(true, ZNull::kClassName);
    ASSERT_TRUE(made);
    ZNull* null = ZConformsTo<ZNull>(made);
    ASSERT_NE(null, nullptr);
    EXPECT_NE(null, ZNull::null().get());
    EXPECT_FALSE(null->isEqual(ZNull::null().get()));
}

}  // namespace
