#include "ArborFoundation/SSL/ZSSLCertificate.h"

Z_DEFINE_CLASS_NAME(ZSSLCertificate);

void* ZSSLCertificate::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZSSLCertificate*>(this);
    return ZObject::conformsTo(name);
}
