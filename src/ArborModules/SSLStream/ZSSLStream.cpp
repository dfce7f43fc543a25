#include "ArborModules/SSLStream/ZSSLStream.h"

Z_DEFINE_CLASS_NAME(ZSSLStream);

const char kZSSLInputStreamName[] = "ZSSLInputStream";
const char kZSSLOutputStreamName[] = "ZSSLOutputStream";

void* ZSSLStream::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZSSLStream*>(this);
    return ZObject::conformsTo(name);
}
