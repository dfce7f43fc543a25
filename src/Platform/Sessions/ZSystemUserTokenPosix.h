// ZSystemUserTokenPosix: the ZSystemUserToken of this platform, holding one
// ZAccessToken (the user's identity) for as long as the holder lives.
// Made by the system login check; not registered.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Sessions/ZSystemUserToken.h"

class ZAccessToken;

class ZSystemUserTokenPosix : public ZObject, public ZSystemUserToken {
    Z_DECLARE_CLASS();

public:
    // Null for a null token.
    static ZRef<ZSystemUserTokenPosix> tokenWithHandle(ZRef<ZAccessToken> handle);

    void* conformsTo(ZClassName name) override;

    // The identity held, borrowed while the holder lives.
    ZAccessToken* handle() const { return m_handle.get(); }

protected:
    ZSystemUserTokenPosix() = default;
    ~ZSystemUserTokenPosix() override;

private:
    ZRef<ZAccessToken> m_handle;
};
