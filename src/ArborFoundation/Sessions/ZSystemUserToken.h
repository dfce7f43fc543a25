// ZSystemUserToken: a reference-counted holder of one user's logon identity,
// handed out by the system login check (ZSystemAuth) and shown to the session
// ownership test (ZSystemSession::isOwnedByUser). The platform's class holds
// the identity and lets it go with the holder.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZSystemUserToken : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

protected:
    ~ZSystemUserToken() override = default;
};
