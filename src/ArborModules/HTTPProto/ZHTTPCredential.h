// ZHTTPCredential: a user name with a password, for answering an
// authentication challenge. Held in memory only. The password is never
// part of a description, so it cannot reach a log.
//
// Immutable: any thread.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZString;

class ZHTTPCredential : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZHTTPCredential> credentialWithUser(const ZString* user, const ZString* password);

    // "<ZHTTPCredential user: NAME>"; never the password.
    ZRef<ZString> description() const override;
    void* conformsTo(ZClassName name) override;

    ZRef<ZString> user() const;
    ZRef<ZString> password() const;

protected:
    ZHTTPCredential();
    ~ZHTTPCredential() override;

private:
    ZRef<ZString> m_user;
    ZRef<ZString> m_password;
};
