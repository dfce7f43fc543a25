// ZSSLCertificate: the certificate of a TLS peer or of our own side, as the
// secure streams hand it out. The TLS library behind it supplies the class
// (ZOpenSSLCertificate).
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZSSLCertificate : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }

    void* conformsTo(ZClassName name) override;

protected:
    ZSSLCertificate() = default;
    ~ZSSLCertificate() override = default;
};
