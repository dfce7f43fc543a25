#include "Platform/Sessions/ZSystemUserTokenPosix.h"

#include <new>

#include "ArborFoundation/Logging/ZLog.h"
#include "Platform/Sessions/ZAccessToken.h"

Z_DEFINE_CLASS_NAME(ZSystemUserTokenPosix);

ZRef<ZSystemUserTokenPosix> ZSystemUserTokenPosix::tokenWithHandle(ZRef<ZAccessToken> handle) {
    if (!handle)
        return nullptr;
    ZRef<ZSystemUserTokenPosix> token(new ZSystemUserTokenPosix);
    token->m_handle = std::move(handle);
    return token;
}

ZSystemUserTokenPosix::~ZSystemUserTokenPosix() {
    ZLog("SystemAuthPAM", this, kZLogDebug, "closing token %p", static_cast<void*>(m_handle.get()));
}

void* ZSystemUserTokenPosix::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSystemUserTokenPosix, ZObject, ZSystemUserToken>(this, name);
}
