// ZSystemAuthPAM: the system login check through PAM, service "telvane"
// (/etc/pam.d/telvane; PAM falls back to its "other" service when that file
// is missing). The user is authenticated and the account checked (expired
// or locked accounts fail); a missing or empty password is refused before
// PAM is asked. On success the token is the account's identity from the user
// database.
//
// Registered as the implementation of "ZSystemAuth" (priority 1). Log tag
// "SystemAuthPAM"; passwords are never logged. Any thread.
#pragma once

#include <string>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Sessions/ZSystemAuth.h"

class ZSystemAuthPAM : public ZObject, public ZSystemAuth {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();

    // The PAM service name.
    static const char* const kServiceName;

    // The name PAM is asked about, from the user name and optional domain: a
    // name of this computer's domain (".", or the computer's name) is the
    // user part alone; a principal name ("user@realm") stays whole; any other
    // domain gives "DOMAIN\user", the form domain members use. *domainOut and
    // *userOut get the parts for the log. False for an empty user part.
    static bool accountName(const std::string& userName, const std::string* domain, std::string* account,
                            std::string* domainOut, std::string* userOut);

    void* conformsTo(ZClassName name) override;

    ZResult authenticate(const ZString* userName, const ZString* domain, const ZString* password, bool* isValid,
                         ZRef<ZSystemUserToken>& token) override;

protected:
    ZSystemAuthPAM() = default;
    ~ZSystemAuthPAM() override = default;
};
