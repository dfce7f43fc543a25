#include "Platform/Input/ZScreenLocker.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Runtime/ZClassFactory.h"

namespace {

TEST(ZScreenLockerTest, NoLockerIsRegistered) {
    EXPECT_EQ(ZClassFactory::shared()->implementationCount(true, ZScreenLocker::kClassName), 0);
    EXPECT_EQ(ZScreenLocker::sharedLocker(), nullptr);
    // Asking again does not make one.
    EXPECT_EQ(ZScreenLocker::sharedLocker(), nullptr);
}

}  // namespace
