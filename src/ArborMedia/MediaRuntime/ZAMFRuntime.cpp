#include "ArborMedia/MediaRuntime/ZAMFRuntime.h"

#include "ArborFoundation/System/ZDLL.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZAMFRuntime);

namespace {

constexpr int32_t kNotFound = 6;  // the runtime's "no such library"

class AMFRuntimeLinux : public ZAMFRuntime {
    Z_DECLARE_CLASS();

public:
    int32_t init(uint64_t) override {
        ZRef<ZDLL> library = ZDLL::dll();
        // Calling a present runtime needs its interface declarations, which
        // this build does not have: no factory either way.
        (void)(library && library->load(ZString::constant("libamfrt64.so.1").get()).ok());
        return kNotFound;
    }
    bool hasFactory() override { return false; }
    void terminate() override {}
    int32_t createContext(Handle*) override { return kNotFound; }
    int32_t createComponent(Handle, const char16_t*, Handle*) override { return kNotFound; }
    int32_t setPropertyInt64(Handle, const char16_t*, int64_t) override { return kNotFound; }
    int32_t encoderCaps(Handle, Handle*) override { return kNotFound; }
    int32_t inputCaps(Handle, Handle*) override { return kNotFound; }
    void widthRange(Handle, int32_t* outMin, int32_t* outMax) override { *outMin = *outMax = 0; }
    void heightRange(Handle, int32_t* outMin, int32_t* outMax) override { *outMin = *outMax = 0; }
    void releaseObject(Handle, bool) override {}
};
Z_DEFINE_CLASS_NAME(AMFRuntimeLinux);

}  // namespace

ZRef<ZAMFRuntime> ZAMFRuntime::system() { return ZRef<ZAMFRuntime>(new AMFRuntimeLinux()); }

void* ZAMFRuntime::conformsTo(ZClassName name) { return ZConformsToChain<ZAMFRuntime, ZObject>(this, name); }
