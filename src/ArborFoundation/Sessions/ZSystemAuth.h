// ZSystemAuth: the system login check. It tells whether a user name and
// password are valid credentials of this computer (or its domain) and hands
// back the user's token. The platform's class registers as its
// implementation; callers make one with ZSystemAuth::create.
//
// Any thread; a check may block for as long as the system's check takes.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZString;
class ZSystemUserToken;

// The system's login service cannot be reached (as opposed to wrong
// credentials).
inline constexpr int32_t kZErrSystemAuthUnavailable = -10142;
// The password was missing or empty: never accepted.
inline constexpr int32_t kZErrSystemAuthEmptyPassword = -13;

class ZSystemAuth : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // A new checker of the registered implementation, or null.
    static ZRef<ZSystemAuth> create();

    // Checks the credentials. userName may carry its domain ("DOMAIN\user")
    // or be a principal name ("user@realm"); domain, when given, is used
    // with the whole user name. kZOK with *isValid true and token replaced by
    // the user's token (left as it was when the account has no local
    // identity); a failure code with *isValid false otherwise:
    // kZErrSystemAuthUnavailable when the login service cannot be reached,
    // kZErrSystemAuthEmptyPassword for a missing or empty password, -1 for
    // wrong credentials or an account that may not log on.
    virtual ZResult authenticate(const ZString* userName, const ZString* domain, const ZString* password,
                                 bool* isValid, ZRef<ZSystemUserToken>& token) = 0;

protected:
    ~ZSystemAuth() override = default;
};
