// ZHTTPCredentialStorage: credentials kept per protection space, and per
// user name within a space. Held in memory only; its description shows the
// spaces and user names, never a password.
//
// No lock: a storage is used from one thread at a time (a connection's
// callbacks and the thread that owns it take turns).
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZHTTPCredential;
class ZHTTPProtectionSpace;
class ZMutableDictionary;

class ZHTTPCredentialStorage : public ZObject {
    Z_DECLARE_CLASS();

public:
    // An empty storage.
    static ZRef<ZHTTPCredentialStorage> init();

    void* conformsTo(ZClassName name) override;
    ZRef<ZString> description() const override;

    // The user name -> credential dictionary kept for an equal space, or
    // null for a space never seen or removed.
    ZRef<ZMutableDictionary> credentialsForProtectionSpace(const ZHTTPProtectionSpace* space) const;
    // Stores the credential under its user name in the space's dictionary,
    // replacing a credential of the same user. Nothing for a null credential,
    // user or space.
    void setCredential(ZHTTPCredential* credential, ZHTTPProtectionSpace* space);
    // Forgets every credential of the space.
    void removeCredentialsForProtectionSpace(const ZHTTPProtectionSpace* space);

protected:
    ZHTTPCredentialStorage();
    ~ZHTTPCredentialStorage() override;

private:
    // ZHTTPProtectionSpace -> ZMutableDictionary (ZString user -> ZHTTPCredential)
    ZRef<ZMutableDictionary> m_spaces;
};
