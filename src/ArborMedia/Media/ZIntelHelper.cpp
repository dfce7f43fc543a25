#include "ArborMedia/Media/ZIntelHelper.h"

#include <algorithm>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborMedia/MediaRuntime/ZIntelMediaSDK.h"

Z_DEFINE_CLASS_NAME(ZIntelHelper);

namespace {

constexpr char kTag[] = "IntelHelper";
constexpr int32_t kViaAny = 0x300;
// Hardware implementations of the first four devices.
constexpr int32_t kImplementations[] = {2, 5, 6, 7};
constexpr int64_t kOlderPlatformMacroblocks = 14400;  // 2560 x 1440
constexpr int64_t kNewerPlatformMacroblocks = 65536;  // 4096 x 4096

}  // namespace

ZRef<ZIntelHelper> ZIntelHelper::create(ZIntelMediaSDK* sdk) {
    ZRef<ZIntelHelper> helper(new ZIntelHelper());
    ZRef<ZIntelMediaSDK> used = sdk ? ZRef<ZIntelMediaSDK>(sdk) : ZIntelMediaSDK::system();
    if (used)
        helper->probe(*used);
    return helper;
}

void* ZIntelHelper::conformsTo(ZClassName name) { return ZConformsToChain<ZIntelHelper, ZObject>(this, name); }

void ZIntelHelper::probe(ZIntelMediaSDK& sdk) {
    int64_t smallest = 0;
    for (int device = 0; device < 4; ++device) {
        ZIntelMediaSDK::Session session = nullptr;
        int32_t status = sdk.initEx(kImplementations[device] | kViaAny, 1, 0, &session);
        if (status != 0) {
            ZLog(kTag, this, kZLogDebug, "failed to init mfx session for device [%d] with status [%d].", device, status);
            continue;
        }
        uint16_t major = 0, minor = 0;
        status = sdk.queryVersion(session, &major, &minor);
        int32_t codeName = 0;
        if (status != 0) {
            ZLog(kTag, this, kZLogDebug, "failed to query api version with status [%d].", status);
        } else if (major == 0 || (major == 1 && minor < 19)) {
            ZLog(kTag, this, kZLogDebug, "old api version [%u.%u].", unsigned{major}, unsigned{minor});
        } else {
            ZLog(kTag, this, kZLogDebug, "loaded api version [%u.%u].", unsigned{major}, unsigned{minor});
            status = sdk.queryPlatform(session, &codeName);
            if (status != 0) {
                ZLog(kTag, this, kZLogDebug, "failed to query platform for device [%d] with status [%d].", device, status);
                codeName = 0;
            } else {
                ZLog(kTag, this, kZLogDebug, "device [%d] has platform [%d].", device, codeName);
            }
        }
        if (codeName != 0) {
            const int64_t value = codeName <= 2 ? kOlderPlatformMacroblocks : kNewerPlatformMacroblocks;
            smallest = smallest == 0 ? value : std::min(smallest, value);
        }
        sdk.close(session);
    }
    if (smallest > 0) {
        m_macroblocks = smallest;
        ZLog(kTag, this, kZLogDebug, "result microblocks count [%lld].", static_cast<long long>(smallest));
    }
}
