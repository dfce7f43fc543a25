#include "ArborModules/HTTPProto/ZHTTPCredential.h"

#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZHTTPCredential);

ZHTTPCredential::ZHTTPCredential() = default;

ZHTTPCredential::~ZHTTPCredential() = default;

ZRef<ZHTTPCredential> ZHTTPCredential::credentialWithUser(const ZString* user, const ZString* password) {
    ZRef<ZHTTPCredential> credential(new ZHTTPCredential);
    // Copies, so that a caller's mutable string cannot change them later.
    if (user)
        credential->m_user = ZRef<ZString>(ZConformsTo<ZString>(user->copy()));
    if (password)
        credential->m_password = ZRef<ZString>(ZConformsTo<ZString>(password->copy()));
    return credential;
}

void* ZHTTPCredential::conformsTo(ZClassName name) { return ZConformsToChain<ZHTTPCredential, ZObject>(this, name); }

ZRef<ZString> ZHTTPCredential::description() const {
    return ZString::stringWithFormat("<ZHTTPCredential user: %N>", m_user.get());
}

ZRef<ZString> ZHTTPCredential::user() const { return m_user; }

ZRef<ZString> ZHTTPCredential::password() const { return m_password; }
