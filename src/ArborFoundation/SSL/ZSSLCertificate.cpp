#include "ArborFoundation/SSL/ZSSLCertificate.h"

Z_DEFINE_CLASS_NAME(ZSSLCertificate);

void* ZSSLCertificate::conformsTo(ZClassName name) { return ZConformsToChain<ZSSLCertificate, ZObject>(this, name); }
