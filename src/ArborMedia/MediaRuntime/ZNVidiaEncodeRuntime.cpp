#include "ArborMedia/MediaRuntime/ZNVidiaEncodeRuntime.h"

#include "ArborFoundation/System/ZDLL.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZNVidiaEncodeRuntime);

namespace {

constexpr int32_t kNotInitialized = 3;  // the driver's "not initialized"

class NVidiaEncodeRuntimeLinux : public ZNVidiaEncodeRuntime {
    Z_DECLARE_CLASS();

public:
    bool loadEncodeLibrary() override {
        ZRef<ZDLL> library = ZDLL::dll();
        return library && library->load(ZString::constant("libnvidia-encode.so.1").get()).ok();
    }
    // Calling the runtime needs its interface declarations, which this
    // build does not have: its functions count as missing.
    bool hasEncodeFunctions() override { return false; }
    int32_t cuInit(uint32_t) override { return kNotInitialized; }
    const char* cuErrorName(int32_t error) override {
        return error == kNotInitialized ? "CUDA_ERROR_NOT_INITIALIZED" : nullptr;
    }
    int32_t cuDeviceGetCount(int32_t*) override { return kNotInitialized; }
    int32_t maxSupportedVersion(uint32_t*) override { return kNotInitialized; }
    int32_t createInstance(uint32_t, bool*) override { return kNotInitialized; }
    int32_t cuDeviceGet(int32_t, int32_t*) override { return kNotInitialized; }
    int32_t cuDeviceGetName(int32_t, std::string*) override { return kNotInitialized; }
    int32_t cuCtxCreate(int32_t, Handle*) override { return kNotInitialized; }
    int32_t cuCtxDestroy(Handle) override { return kNotInitialized; }
    int32_t openSession(uint32_t, Handle, uint32_t, Handle*) override { return kNotInitialized; }
    int32_t capsValue(Handle, const ZMFGuid&, uint32_t, int32_t, int32_t*) override { return kNotInitialized; }
    int32_t destroySession(Handle) override { return kNotInitialized; }
};
Z_DEFINE_CLASS_NAME(NVidiaEncodeRuntimeLinux);

}  // namespace

ZRef<ZNVidiaEncodeRuntime> ZNVidiaEncodeRuntime::system() {
    return ZRef<ZNVidiaEncodeRuntime>(new NVidiaEncodeRuntimeLinux());
}

void* ZNVidiaEncodeRuntime::conformsTo(ZClassName name) {
    return ZConformsToChain<ZNVidiaEncodeRuntime, ZObject>(this, name);
}
