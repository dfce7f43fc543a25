// The entry-point table of this machine: no driver-information library, no
// DXGI or Direct3D 11, and CUDA only where its driver library is installed.
#include "ArborMedia/GPU/ZNVidiaRuntimeLinux.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(ZNVidiaRuntimeLinuxTest, AnswersAsAMissingRuntime) {
    ZRef<ZNVidiaRuntime> runtime = ZNVidiaRuntime::sharedRuntime();
    ASSERT_TRUE(runtime);
    EXPECT_EQ(runtime.get(), ZNVidiaRuntime::sharedRuntime().get());
    EXPECT_EQ(kZNVAPINotInitialized, runtime->nvapiInitialize());
    uint32_t version = 7;
    std::string branch;
    EXPECT_EQ(kZNVAPINotInitialized, runtime->nvapiDriverVersion(&version, &branch));
    EXPECT_EQ(kZNVGraphicsNoDXGI, runtime->loadGraphics());
    EXPECT_EQ(kZNVGraphicsNotFound, runtime->enumAdapter(0));
    EXPECT_FALSE(runtime->hasDecoderCaps());
    int32_t count = 5;
    EXPECT_NE(0, runtime->cuDeviceGetCount(&count));
    EXPECT_EQ(0, count);

    // Without the driver library CUDA and CUVID answer "not initialised";
    // with it, cuInit is the driver's own answer.
    void* cuda = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!cuda) {
        EXPECT_EQ(kZNVCudaNotInitialized, runtime->cuInit(4000));
    } else {
        dlclose(cuda);
    }
    void* cuvid = dlopen("libnvcuvid.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!cuvid) {
        EXPECT_EQ(kZNVCudaNotInitialized, runtime->cuvidInit());
    } else {
        dlclose(cuvid);
    }
}

TEST(ZNVidiaRuntimeLinuxTest, NamesKnownErrorsOnly) {
    ZRef<ZNVidiaRuntime> runtime = ZNVidiaRuntimeLinux::create();
    EXPECT_STREQ("CUDA_ERROR_NO_DEVICE", runtime->cuErrorName(kZNVCudaNoDevice));
    EXPECT_STREQ("CUDA_ERROR_NOT_INITIALIZED", runtime->cuErrorName(kZNVCudaNotInitialized));
    EXPECT_EQ(nullptr, runtime->cuErrorName(12345));
}

}  // namespace
