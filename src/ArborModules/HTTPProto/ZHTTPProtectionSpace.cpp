#include "ArborModules/HTTPProto/ZHTTPProtectionSpace.h"

#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZHTTPProtectionSpace);

namespace {

ZRef<ZString> immutableCopy(const ZString* s) {
    return s ? ZRef<ZString>(ZConformsTo<ZString>(s->copy())) : nullptr;
}

uint64_t hashOf(const ZString* s) { return s ? s->hash() : 0; }

}  // namespace

ZHTTPProtectionSpace::ZHTTPProtectionSpace() = default;

ZHTTPProtectionSpace::~ZHTTPProtectionSpace() = default;

ZRef<ZHTTPProtectionSpace> ZHTTPProtectionSpace::init(const ZString* host, int32_t port, const ZString* protocol,
                                                      const ZString* realm, const ZString* authenticationMethod) {
    ZRef<ZHTTPProtectionSpace> space(new ZHTTPProtectionSpace);
    // Copies: a key must not change while a dictionary holds it.
    space->m_host = immutableCopy(host);
    space->m_port = port;
    space->m_protocol = immutableCopy(protocol);
    space->m_realm = immutableCopy(realm);
    space->m_authenticationMethod = immutableCopy(authenticationMethod);
    return space;
}

void* ZHTTPProtectionSpace::conformsTo(ZClassName name) {
    return ZConformsToChain<ZHTTPProtectionSpace, ZObject>(this, name);
}

bool ZHTTPProtectionSpace::isEqual(const ZObject* other) const {
    if (other == this)
        return true;
    const ZHTTPProtectionSpace* space = ZConformsTo<ZHTTPProtectionSpace>(const_cast<ZObject*>(other));
    return space && m_port == space->m_port && ZStringsEqual(m_host.get(), space->m_host.get()) &&
           ZStringsEqual(m_protocol.get(), space->m_protocol.get()) && ZStringsEqual(m_realm.get(), space->m_realm.get()) &&
           ZStringsEqual(m_authenticationMethod.get(), space->m_authenticationMethod.get());
}

uint64_t ZHTTPProtectionSpace::hash() const {
    return hashOf(m_protocol.get()) ^ hashOf(m_authenticationMethod.get()) ^ hashOf(m_realm.get()) ^
           hashOf(m_host.get()) ^ static_cast<uint64_t>(static_cast<uint32_t>(m_port));
}

ZRef<ZString> ZHTTPProtectionSpace::description() const {
    return ZString::stringWithFormat("<ZHTTPProtectionSpace host: %N port: %d proto: %N realm: %N auth: %N>",
                                     m_host.get(), m_port, m_protocol.get(), m_realm.get(),
                                     m_authenticationMethod.get());
}

ZRef<ZString> ZHTTPProtectionSpace::host() const { return m_host; }

ZRef<ZString> ZHTTPProtectionSpace::protocol() const { return m_protocol; }

ZRef<ZString> ZHTTPProtectionSpace::realm() const { return m_realm; }

ZRef<ZString> ZHTTPProtectionSpace::authenticationMethod() const { return m_authenticationMethod; }
