#include "ArborMedia/MediaRuntime/ZIntelMediaSDK.h"

#include <mfx/mfxvideo.h>

Z_DEFINE_CLASS_NAME(ZIntelMediaSDK);

namespace {

// The dispatcher installed from libmfx: it looks for the vendor's runtime
// and answers a failure where there is none.
class IntelMediaSDKLibmfx : public ZIntelMediaSDK {
    Z_DECLARE_CLASS();

public:
    int32_t initEx(int32_t implementation, uint16_t major, uint16_t minor, Session* out) override {
        mfxInitParam parameters{};
        parameters.Implementation = static_cast<mfxIMPL>(implementation);
        parameters.Version.Major = major;
        parameters.Version.Minor = minor;
        mfxSession session = nullptr;
        const mfxStatus status = MFXInitEx(parameters, &session);
        if (status == MFX_ERR_NONE)
            *out = session;
        return status;
    }
    int32_t queryVersion(Session session, uint16_t* outMajor, uint16_t* outMinor) override {
        mfxVersion version{};
        const mfxStatus status = MFXQueryVersion(static_cast<mfxSession>(session), &version);
        *outMajor = version.Major;
        *outMinor = version.Minor;
        return status;
    }
    int32_t queryPlatform(Session session, int32_t* outCodeName) override {
        mfxPlatform platform{};
        const mfxStatus status = MFXVideoCORE_QueryPlatform(static_cast<mfxSession>(session), &platform);
        *outCodeName = platform.CodeName;
        return status;
    }
    void close(Session session) override {
        (void)MFXClose(static_cast<mfxSession>(session));  // the session is gone either way
    }
};
Z_DEFINE_CLASS_NAME(IntelMediaSDKLibmfx);

}  // namespace

ZRef<ZIntelMediaSDK> ZIntelMediaSDK::system() { return ZRef<ZIntelMediaSDK>(new IntelMediaSDKLibmfx()); }

void* ZIntelMediaSDK::conformsTo(ZClassName name) { return ZConformsToChain<ZIntelMediaSDK, ZObject>(this, name); }
