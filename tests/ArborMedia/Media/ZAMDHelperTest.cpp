#include "ArborMedia/Media/ZAMDHelper.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborMedia/Media/ZAMDLibrary.h"
#include "ArborMedia/MediaRuntime/ZAMFRuntime.h"

namespace {

class RuntimeDouble : public ZAMFRuntime {
public:
    int32_t initResult = 0, usageResult = 0;
    int32_t maxWidth = 4096, maxHeight = 2160;
    int32_t live = 0, terminated = 0;
    std::u16string component;
    int64_t usage = -1;
    int handles[4] = {};

    int32_t init(uint64_t version) override {
        EXPECT_EQ(version, 0x0001000400120000u);
        return initResult;
    }
    bool hasFactory() override { return true; }
    void terminate() override {}
    int32_t createContext(Handle* out) override { return make(0, out); }
    int32_t createComponent(Handle, const char16_t* name, Handle* out) override {
        component = name;
        return make(1, out);
    }
    int32_t setPropertyInt64(Handle, const char16_t* name, int64_t value) override {
        EXPECT_EQ(std::u16string(name), u"Usage");
        usage = value;
        return usageResult;
    }
    int32_t encoderCaps(Handle, Handle* out) override { return make(2, out); }
    int32_t inputCaps(Handle, Handle* out) override { return make(3, out); }
    void widthRange(Handle, int32_t* outMin, int32_t* outMax) override { *outMin = 64, *outMax = maxWidth; }
    void heightRange(Handle, int32_t* outMin, int32_t* outMax) override { *outMin = 64, *outMax = maxHeight; }
    void releaseObject(Handle, bool isTerminated) override {
        --live;
        terminated += isTerminated ? 1 : 0;
    }

private:
    int32_t make(int index, Handle* out) {
        ++live;
        *out = &handles[index];
        return 0;
    }
};

TEST(ZAMDHelperTest, TheLargestInputSize) {
    struct Case {
        const char* what;
        int32_t initResult, usageResult, maxWidth, maxHeight;
        int64_t expected;
    } cases[] = {
        {"4096 x 2160", 0, 0, 4096, 2160, 34560},
        {"zero width", 0, 0, 0, 2160, 0},
        {"zero height", 0, 0, 4096, 0, 0},
        {"low latency refused", 0, 4, 4096, 2160, 0},
        {"loader failed", 3, 0, 4096, 2160, 0},
    };
    for (const Case& c : cases) {
        ZRef<RuntimeDouble> runtime(new RuntimeDouble());
        runtime->initResult = c.initResult;
        runtime->usageResult = c.usageResult;
        runtime->maxWidth = c.maxWidth;
        runtime->maxHeight = c.maxHeight;
        ZRef<ZAMDLibrary> library = ZAMDLibrary::createWithRuntime(runtime);
        EXPECT_EQ(library->isInitialized(), c.initResult == 0) << c.what;
        {
            ZRef<ZAMDHelper> helper = ZAMDHelper::create(library.get());
            EXPECT_EQ(helper->macroblocks(), c.expected) << c.what;
        }
        if (c.initResult == 0) {
            EXPECT_EQ(runtime->component, u"AMFVideoEncoderVCE_AVC") << c.what;
            EXPECT_EQ(runtime->usage, 2) << c.what;
            // Capabilities go at once, context and component with the probe.
            EXPECT_EQ(runtime->live, 0) << c.what;
            EXPECT_EQ(runtime->terminated, 2) << c.what;
        }
    }
}

TEST(ZAMDHelperTest, TheRuntimeIsAbsentHere) {
    ZRef<ZAMDLibrary> shared = ZSharedInstance<ZAMDLibrary>();
    ASSERT_TRUE(shared);
    EXPECT_FALSE(shared->isInitialized());
    EXPECT_EQ(ZAMDHelper::create()->macroblocks(), 0);
}

}  // namespace
