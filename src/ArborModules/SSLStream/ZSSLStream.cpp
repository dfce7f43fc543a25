#include "ArborModules/SSLStream/ZSSLStream.h"

Z_DEFINE_CLASS_NAME(ZSSLStream);

const char kZSSLInputStreamName[] = "ZSSLInputStream";
const char kZSSLOutputStreamName[] = "ZSSLOutputStream";

void* ZSSLStream::conformsTo(ZClassName name) { return ZConformsToChain<ZSSLStream, ZObject>(this, name); }
