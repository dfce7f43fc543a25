#include "ArborFoundation/Files/ZFileSystemPath.h"

#include "ArborFoundation/Text/ZString.h"

const char* ZFileSystemPath(const ZString* path) {
    if (!path)
        return nullptr;
    const ZChar* units = path->characters();
    for (uint64_t i = 0, n = path->length(); i < n; ++i) {
        if (units[i] == 0)
            return nullptr;
    }
    return path->cStringUsingEncoding(kZStringEncodingUTF8);
}
