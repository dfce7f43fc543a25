#include "ArborFoundation/System/ZCPUInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborFoundation/Text/ZString.h"

namespace {

TEST(ZCPUInfoTest, ArchitectureNames) {
    struct Case {
        int32_t code;
        const char* name;
    } cases[] = {{1, "x86"}, {2, "x86_64"}, {3, "ARM"}, {4, "ARM64"}, {5, "68k"},
                 {0, "Unknown"}, {6, "Unknown"}, {7, "Unknown"}, {-1, "Unknown"}};
    for (const Case& c : cases)
        EXPECT_STREQ(ZCPUArchitectureName(c.code), c.name) << c.code;
}

TEST(ZCPUInfoTest, SharedInfoIsOneInstance) {
    ZRef<ZCPUInfo> first = ZCPUInfo::sharedInfo();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ZCPUInfo::sharedInfo().get(), first.get());
    EXPECT_EQ(std::string(first->architectureName()->UTF8String()), ZCPUArchitectureName(first->architecture()));
    EXPECT_EQ(ZConformsTo<ZCPUInfo>(first.get()), first.get());
}

}  // namespace
