#include "ArborMedia/Media/ZNVidiaHelper.h"

#include <algorithm>
#include <string>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborMedia/MediaRuntime/ZNVidiaEncodeRuntime.h"

Z_DEFINE_CLASS_NAME(ZNVidiaHelper);

namespace {

constexpr char kTag[] = "NVidiaHelper";
constexpr uint32_t kRequiredVersion = 128;  // API 8.0 as major × 16 + minor
constexpr uint32_t kFunctionListVersion = 0x70020008;
constexpr uint32_t kStructVersion = 0x70010008;
constexpr uint32_t kApiVersion = 8;
constexpr int32_t kCapsMacroblocksMax = 31;
constexpr ZMFGuid kH264Codec{0x6BC82762, 0x4E63, 0x4CA4, {0xAA, 0x85, 0x1E, 0x50, 0xF3, 0x21, 0xF6, 0xBF}};

}  // namespace

ZRef<ZNVidiaHelper> ZNVidiaHelper::create(ZNVidiaEncodeRuntime* runtime) {
    ZRef<ZNVidiaHelper> helper(new ZNVidiaHelper());
    ZRef<ZNVidiaEncodeRuntime> used = runtime ? ZRef<ZNVidiaEncodeRuntime>(runtime) : ZNVidiaEncodeRuntime::system();
    if (used)
        helper->probe(*used);
    return helper;
}

void* ZNVidiaHelper::conformsTo(ZClassName name) { return ZConformsToChain<ZNVidiaHelper, ZObject>(this, name); }

void ZNVidiaHelper::probe(ZNVidiaEncodeRuntime& runtime) {
    if (!runtime.loadEncodeLibrary()) {
        ZLog(kTag, this, kZLogDebug, "failed to load encode dll.");
        return;
    }
    if (!runtime.hasEncodeFunctions()) {
        ZLog(kTag, this, kZLogDebug, "failed to load encode functions.");
        return;
    }
    int32_t error = runtime.cuInit(0);
    if (error != 0) {
        const char* name = runtime.cuErrorName(error);
        ZLog(kTag, this, kZLogDebug, "init failed with error %d (%s).", error, name ? name : "CUDA_ERROR not found!");
        return;
    }
    int32_t count = 0;
    error = runtime.cuDeviceGetCount(&count);
    if (error != 0) {
        const char* name = runtime.cuErrorName(error);
        ZLog(kTag, this, kZLogDebug, "failed to get gpu count with error %d (%s).", error, name ? name : "CUDA_ERROR not found!");
        return;
    }
    ZLog(kTag, this, kZLogDebug, "device count [%d].", count);
    uint32_t version = 0;
    int32_t status = runtime.maxSupportedVersion(&version);
    if (status != 0) {
        ZLog(kTag, this, kZLogDebug, "failed to get max supported encoder api version with status [%d].", status);
        return;
    }
    if (version < kRequiredVersion) {
        ZLog(kTag, this, kZLogDebug, "current driver api version [%d], requested encode api version [%d], failing.",
             static_cast<int>(version), static_cast<int>(kRequiredVersion));
        return;
    }
    bool hasOpenSession = false;
    status = runtime.createInstance(kFunctionListVersion, &hasOpenSession);
    if (status != 0) {
        ZLog(kTag, this, kZLogDebug, "failed to load encode api with status [%d].", status);
        return;
    }
    if (!hasOpenSession) {
        ZLog(kTag, this, kZLogDebug, "encode api not found.");
        return;
    }
    int64_t smallest = 0;
    for (int32_t ordinal = 0; ordinal < count; ++ordinal) {
        int32_t device = 0;
        std::string name;
        if (runtime.cuDeviceGet(ordinal, &device) != 0 || runtime.cuDeviceGetName(device, &name) != 0)
            continue;
        ZLog(kTag, this, kZLogDebug, "checking gpu [%s].", name.c_str());
        ZNVidiaEncodeRuntime::Handle context = nullptr;
        if (runtime.cuCtxCreate(device, &context) != 0) {
            ZLog(kTag, this, kZLogDebug, "failed to create context.");
            continue;
        }
        ZNVidiaEncodeRuntime::Handle session = nullptr;
        status = runtime.openSession(kStructVersion, context, kApiVersion, &session);
        if (status != 0) {
            ZLog(kTag, this, kZLogDebug, "failed to create encoder with status [%d].", status);
        } else {
            int32_t value = 0;
            status = runtime.capsValue(session, kH264Codec, kStructVersion, kCapsMacroblocksMax, &value);
            if (status != 0) {
                ZLog(kTag, this, kZLogDebug, "failed to query max microblocks count with status [%d].", status);
            } else {
                ZLog(kTag, this, kZLogDebug, "[%s]: max microblocks count [%d].", name.c_str(), value);
                smallest = smallest == 0 ? value : std::min<int64_t>(smallest, value);
            }
            status = runtime.destroySession(session);
            if (status != 0)
                ZLog(kTag, this, kZLogDebug, "failed to destroy encoder with status [%d].", status);
        }
        (void)runtime.cuCtxDestroy(context);  // the probe keeps nothing of it
    }
    if (smallest != 0) {
        m_macroblocks = smallest;
        ZLog(kTag, this, kZLogDebug, "result microblocks count [%lld].", static_cast<long long>(smallest));
    }
}
