#include "ArborModules/SSLStream/ZSSLSystemTrust.h"

Z_DEFINE_CLASS_NAME(ZSSLSystemTrust);

void* ZSSLSystemTrust::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZSSLSystemTrust*>(this);
    return ZObject::conformsTo(name);
}
