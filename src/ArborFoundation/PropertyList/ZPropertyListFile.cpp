#include "ArborFoundation/PropertyList/ZPropertyListFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ArborFoundation/Core/ZMem.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Files/ZFileReplace.h"
#include "ArborFoundation/Files/ZScopedDescriptor.h"

namespace {

constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

ZRef<ZData> ZPropertyListReadFile(const char* path, uint64_t maxLength) {
    if (!path)
        return nullptr;
    ZScopedDescriptor fd(open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return nullptr;
    struct stat info;
    if (fstat(fd.get(), &info) != 0 || S_ISDIR(info.st_mode))
        return nullptr;
    // A regular file's size is known; other files are read until their end,
    // never past maxLength.
    size_t capacity = kReadChunk;
    if (S_ISREG(info.st_mode)) {
        if (static_cast<uint64_t>(info.st_size) > maxLength)
            return nullptr;
        capacity = static_cast<size_t>(info.st_size) + 1;
    }
    auto* buffer = static_cast<uint8_t*>(ZMemAlloc(capacity));
    if (!buffer)
        return nullptr;
    size_t length = 0;
    for (;;) {
        if (length == capacity) {
            // Room for more, bounded by the limit (plus one byte to see that
            // the file goes past it).
            size_t grown = capacity * 2;
            if (grown > maxLength + 1)
                grown = static_cast<size_t>(maxLength) + 1;
            void* larger = grown > capacity ? ZMemRealloc(buffer, grown) : nullptr;
            if (!larger) {
                ZMemFree(buffer);
                return nullptr;
            }
            buffer = static_cast<uint8_t*>(larger);
            capacity = grown;
        }
        ssize_t n = read(fd.get(), buffer + length, capacity - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ZMemFree(buffer);
            return nullptr;
        }
        if (n == 0)
            break;
        length += static_cast<size_t>(n);
        if (length > maxLength) {
            ZMemFree(buffer);
            return nullptr;
        }
    }
    if (length == 0) {
        ZMemFree(buffer);
        return ZData::dataWithBytes(nullptr, 0);
    }
    return ZData::dataWithBytesNoCopy(buffer, length);
}

ZResult ZPropertyListWriteFile(const char* path, const void* bytes, size_t length) {
    return ZFileReplaceContents(path, bytes, length);
}
