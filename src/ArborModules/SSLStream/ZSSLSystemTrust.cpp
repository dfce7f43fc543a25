#include "ArborModules/SSLStream/ZSSLSystemTrust.h"

Z_DEFINE_CLASS_NAME(ZSSLSystemTrust);

void* ZSSLSystemTrust::conformsTo(ZClassName name) { return ZConformsToChain<ZSSLSystemTrust, ZObject>(this, name); }
