#include "ArborModules/HTTPProto/ZHTTPCredentialStorage.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/HTTPProto/ZHTTPCredential.h"
#include "ArborModules/HTTPProto/ZHTTPProtectionSpace.h"

Z_DEFINE_CLASS_NAME(ZHTTPCredentialStorage);

ZHTTPCredentialStorage::ZHTTPCredentialStorage() : m_spaces(ZMutableDictionary::dictionary()) {}

ZHTTPCredentialStorage::~ZHTTPCredentialStorage() = default;

ZRef<ZHTTPCredentialStorage> ZHTTPCredentialStorage::init() {
    return ZRef<ZHTTPCredentialStorage>(new ZHTTPCredentialStorage);
}

void* ZHTTPCredentialStorage::conformsTo(ZClassName name) {
    return ZConformsToChain<ZHTTPCredentialStorage, ZObject>(this, name);
}

ZRef<ZString> ZHTTPCredentialStorage::description() const {
    // The credentials' own descriptions show user names only.
    return ZString::stringWithFormat("<ZHTTPCredentialStorage %N>", m_spaces.get());
}

ZRef<ZMutableDictionary> ZHTTPCredentialStorage::credentialsForProtectionSpace(
    const ZHTTPProtectionSpace* space) const {
    if (!space)
        return nullptr;
    ZRef<ZObject> found = m_spaces->objectForKey(space);
    return ZRef<ZMutableDictionary>(ZConformsTo<ZMutableDictionary>(found));
}

void ZHTTPCredentialStorage::setCredential(ZHTTPCredential* credential, ZHTTPProtectionSpace* space) {
    if (!credential || !space || !credential->user())
        return;
    ZRef<ZMutableDictionary> users = credentialsForProtectionSpace(space);
    if (!users) {
        users = ZMutableDictionary::dictionary();
        (void)m_spaces->setObjectForKey(users.get(), space);  // fails only when memory is short
    }
    (void)users->setObjectForKey(credential, credential->user().get());  // fails only when memory is short
}

void ZHTTPCredentialStorage::removeCredentialsForProtectionSpace(const ZHTTPProtectionSpace* space) {
    if (space)
        m_spaces->removeObjectForKey(space);
}
