#include "ArborMedia/Media/ZNVidiaHelper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborMedia/MediaRuntime/ZNVidiaEncodeRuntime.h"
#include "Support/ZLogCapture.h"

namespace {

class RuntimeDouble : public ZNVidiaEncodeRuntime {
public:
    bool isLoaded = true, hasFunctions = true, hasOpenSession = true;
    int32_t initError = 0;
    uint32_t version = 0x80;
    std::vector<int32_t> answers;  // per GPU; negative: the session fails
    int32_t contexts = 0, sessions = 0;

    bool loadEncodeLibrary() override { return isLoaded; }
    bool hasEncodeFunctions() override { return hasFunctions; }
    int32_t cuInit(uint32_t flags) override { return flags == 0 ? initError : 1; }
    const char* cuErrorName(int32_t error) override { return error == 100 ? "CUDA_ERROR_NO_DEVICE" : nullptr; }
    int32_t cuDeviceGetCount(int32_t* out) override {
        *out = static_cast<int32_t>(answers.size());
        return 0;
    }
    int32_t maxSupportedVersion(uint32_t* out) override {
        *out = version;
        return 0;
    }
    int32_t createInstance(uint32_t listVersion, bool* out) override {
        EXPECT_EQ(listVersion, 0x70020008u);
        *out = hasOpenSession;
        return 0;
    }
    int32_t cuDeviceGet(int32_t ordinal, int32_t* out) override {
        *out = ordinal;
        return 0;
    }
    int32_t cuDeviceGetName(int32_t device, std::string* out) override {
        *out = "GPU " + std::to_string(device);
        return 0;
    }
    int32_t cuCtxCreate(int32_t device, Handle* out) override {
        ++contexts;
        *out = &answers[static_cast<size_t>(device)];
        return 0;
    }
    int32_t cuCtxDestroy(Handle) override {
        --contexts;
        return 0;
    }
    int32_t openSession(uint32_t parametersVersion, Handle context, uint32_t apiVersion, Handle* out) override {
        EXPECT_EQ(parametersVersion, 0x70010008u);
        EXPECT_EQ(apiVersion, 8u);
        if (*static_cast<int32_t*>(context) < 0)
            return 10;
        ++sessions;
        *out = context;
        return 0;
    }
    int32_t capsValue(Handle session, const ZMFGuid&, uint32_t capsVersion, int32_t capability, int32_t* out) override {
        EXPECT_EQ(capability, 31);
        EXPECT_EQ(capsVersion, 0x70010008u);
        *out = *static_cast<int32_t*>(session);
        return 0;
    }
    int32_t destroySession(Handle) override {
        --sessions;
        return 0;
    }
};

TEST(ZNVidiaHelperTest, TheSmallestAnswerOfTheGPUs) {
    struct Case {
        const char* what;
        void (*setUp)(RuntimeDouble&);
        int64_t expected;
        const char* logged;
    } cases[] = {
        {"two GPUs", [](RuntimeDouble& r) { r.answers = {65536, 35840}; }, 35840, "result microblocks count [35840]."},
        {"a failing session is skipped", [](RuntimeDouble& r) { r.answers = {-1, 8160}; }, 8160,
         "failed to create encoder with status [10]."},
        {"API 7.1", [](RuntimeDouble& r) { r.answers = {65536}; r.version = 113; }, 0,
         "current driver api version [113], requested encode api version [128], failing."},
        {"no library", [](RuntimeDouble& r) { r.answers = {65536}; r.isLoaded = false; }, 0, "failed to load encode dll."},
        {"no functions", [](RuntimeDouble& r) { r.answers = {65536}; r.hasFunctions = false; }, 0,
         "failed to load encode functions."},
        {"no driver", [](RuntimeDouble& r) { r.answers = {65536}; r.initError = 100; }, 0,
         "init failed with error 100 (CUDA_ERROR_NO_DEVICE)."},
        {"unknown driver error", [](RuntimeDouble& r) { r.initError = 7; }, 0,
         "init failed with error 7 (CUDA_ERROR not found!)."},
        {"no open-session entry", [](RuntimeDouble& r) { r.answers = {65536}; r.hasOpenSession = false; }, 0,
         "encode api not found."},
    };
    for (const Case& c : cases) {
        ZRef<RuntimeDouble> runtime(new RuntimeDouble());
        c.setUp(*runtime);
        ZLogCapture log;
        EXPECT_EQ(ZNVidiaHelper::create(runtime.get())->macroblocks(), c.expected) << c.what;
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.what << "\n" << log.text();
        EXPECT_EQ(runtime->contexts, 0) << c.what;
        EXPECT_EQ(runtime->sessions, 0) << c.what;
    }
}

TEST(ZNVidiaHelperTest, TheRuntimeIsAbsentHere) {
    ZLogCapture log;
    EXPECT_EQ(ZNVidiaHelper::create()->macroblocks(), 0);
    EXPECT_NE(log.text().find("failed to load encode dll."), std::string::npos) << log.text();
}

}  // namespace
