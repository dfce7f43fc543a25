#include "Platform/CPU/ZCPUInfoLinux.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

std::string readFile(const char* path) {
    std::string text;
    if (FILE* file = std::fopen(path, "r")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            text.append(chunk, n);
        std::fclose(file);
    }
    return text;
}

TEST(ZCPUInfoLinuxTest, IsTheRegisteredImplementation) {
    ZRef<ZClassFactory> registry = ZClassFactory::shared();
    EXPECT_EQ(registry->implementationCount(true, ZCPUInfo::kClassName), 1);
    ZRef<ZObject> created = registry->createInstance(true, ZCPUInfo::kClassName);
    ASSERT_NE(created, nullptr);
    EXPECT_STREQ(created->className(), "ZCPUInfoLinux");
    EXPECT_NE(ZConformsTo<ZCPUInfo>(created.get()), nullptr);
    EXPECT_NE(ZConformsTo<ZCPUInfoLinux>(created.get()), nullptr);

    ZRef<ZCPUInfo> shared = ZCPUInfo::sharedInfo();
    ASSERT_NE(shared, nullptr);
    EXPECT_STREQ(shared->className(), "ZCPUInfoLinux");
}

TEST(ZCPUInfoLinuxTest, FlagsLineOfCPUInfo) {
    struct Case {
        const char* text;
        uint32_t features;
    } cases[] = {
        {"processor\t: 0\nflags\t\t: fpu mmx sse sse2 pni ssse3 sse4_1 sse4_2 avx\nbogomips\t: 1\n",
         kZCPUFeatureMMX | kZCPUFeatureSSE | kZCPUFeatureSSE2 | kZCPUFeatureSSE3 | kZCPUFeatureSSSE3 |
             kZCPUFeatureSSE41},
        {"flags\t: sse2\n", kZCPUFeatureSSE2},
        {"flags\t: sse2", kZCPUFeatureSSE2},                 // no final line feed
        {"flags\t: sse4_2 sse2x xsse2\n", 0},                 // whole words only
        {"vmx flags\t: sse2\n", 0},                           // another line that mentions flags
        {"Features\t: fp asimd evtstrm aes\n", 0},            // an ARM processor
        {"flags no colon sse2\n", 0},
        {"", 0},
        {"flags\t: mmx\nflags\t: sse2\n", kZCPUFeatureMMX},  // the first processor's line
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZCPUInfoLinux::featuresFromCPUInfoText(c.text), c.features) << c.text;
    EXPECT_EQ(ZCPUInfoLinux::featuresFromCPUInfoText(nullptr), 0u);
}

TEST(ZCPUInfoLinuxTest, AnswersForThisMachine) {
    ZRef<ZCPUInfo> info = ZCPUInfo::sharedInfo();
    ASSERT_NE(info, nullptr);
#if defined(__x86_64__)
    EXPECT_EQ(info->architecture(), kZCPUArchitectureX86_64);
    EXPECT_STREQ(info->architectureName()->UTF8String(), "x86_64");
    // Every x86-64 processor has SSE2.
    EXPECT_TRUE(info->hasSSE2());
    EXPECT_TRUE(info->hasSSE());
    EXPECT_TRUE(info->hasMMX());
#elif defined(__aarch64__)
    EXPECT_EQ(info->architecture(), kZCPUArchitectureARM64);
    EXPECT_FALSE(info->hasSSE2());
#endif
    EXPECT_FALSE(info->hasReservedFeature1());
    EXPECT_FALSE(info->hasReservedFeature2());
    EXPECT_FALSE(info->hasReservedFeature3());
    EXPECT_FALSE(info->hasReservedFeature4());

    // cpuid and the kernel's flags line agree where both exist.
    uint32_t fromCPUID = 0;
    std::string cpuinfo = readFile("/proc/cpuinfo");
    if (ZCPUInfoLinux::featuresFromCPUID(&fromCPUID) && cpuinfo.find("\nflags") != std::string::npos) {
        EXPECT_EQ(fromCPUID, ZCPUInfoLinux::featuresFromCPUInfoText(cpuinfo.c_str()));
        ZCPUInfoLinux* backEnd = ZConformsTo<ZCPUInfoLinux>(info.get());
        ASSERT_NE(backEnd, nullptr);
        EXPECT_EQ(backEnd->features(), fromCPUID);
    }
}

}  // namespace
