// ZHTTPProtectionSpace: the place that asks for credentials: host, port,
// protocol, realm and authentication method of a challenge. Spaces are
// compared by value (all five fields, texts case-sensitively) and serve as
// dictionary keys.
//
// Immutable: any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZString;

class ZHTTPProtectionSpace : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZHTTPProtectionSpace> init(const ZString* host, int32_t port, const ZString* protocol,
                                           const ZString* realm, const ZString* authenticationMethod);

    // The other conforms to ZHTTPProtectionSpace and has equal fields.
    bool isEqual(const ZObject* other) const override;
    // The exclusive or of the texts' hashes and the port.
    uint64_t hash() const override;
    // "<ZHTTPProtectionSpace host: H port: P proto: X realm: R auth: M>".
    ZRef<ZString> description() const override;
    void* conformsTo(ZClassName name) override;

    ZRef<ZString> host() const;
    int32_t port() const { return m_port; }
    ZRef<ZString> protocol() const;
    ZRef<ZString> realm() const;
    ZRef<ZString> authenticationMethod() const;

protected:
    ZHTTPProtectionSpace();
    ~ZHTTPProtectionSpace() override;

private:
    ZRef<ZString> m_host;
    int32_t m_port = 0;
    ZRef<ZString> m_protocol;
    ZRef<ZString> m_realm;
    ZRef<ZString> m_authenticationMethod;
};
