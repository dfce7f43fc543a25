// ZSSLSystemTrust: the operating system's verdict on a peer's certificate
// chain, asked when the connection's own check fails. Created through the
// class registry by this interface name; none registered means no fallback.
//
// Threads: implementations keep no state between calls; any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZArray;
class ZString;

class ZSSLSystemTrust : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override;

    // certificates: ZSSLCertificate elements, leaf first. The status goes to
    // *status: 0 trusted, 1 not trusted (the value 2 alone also counts as
    // trusted); kNameMismatch is added to 1 when the chain itself is trusted
    // and only the host name does not match. A negative result when the
    // check could not run.
    virtual ZResult verifyChain(const ZArray* certificates, const ZString* host, uint32_t* status) = 0;
    static constexpr uint32_t kNameMismatch = 4;

protected:
    ZSSLSystemTrust() = default;
    ~ZSSLSystemTrust() override = default;
};
