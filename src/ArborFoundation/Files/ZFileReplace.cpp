#include "ArborFoundation/Files/ZFileReplace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "ArborFoundation/Files/ZScopedDescriptor.h"
#include "ArborFoundation/Logging/ZLog.h"

namespace {

// The folder part of a path, for the flush after the rename.
std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

}  // namespace

ZResult ZFileReplaceContents(const char* path, const void* bytes, size_t length, int mode) {
    if (!path || !*path || (!bytes && length > 0))
        return kZErrFail;
    std::string target(path);
    std::string temporary = target + ".XXXXXX";
    ZScopedDescriptor fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return kZErrFail;
    ZResult result = kZOK;
    // mkostemp makes an owner-only file; give it the mode asked for.
    mode_t fileMode = 0;
    if (mode == kZFileReplaceDefaultMode) {
        mode_t mask = umask(0);
        umask(mask);
        fileMode = 0666 & ~mask;
    } else {
        fileMode = static_cast<mode_t>(mode);
    }
    if (fchmod(fd.get(), fileMode) != 0)
        result = ZResultFromErrno(errno);
    const auto* p = static_cast<const uint8_t*>(bytes);
    size_t done = 0;
    while (result.ok() && done < length) {
        ssize_t n = write(fd.get(), p + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            result = n < 0 ? ZResultFromErrno(errno) : ZResult(kZErrFail);
            break;
        }
        done += static_cast<size_t>(n);
    }
    // On disk before it replaces the old file.
    if (result.ok() && fsync(fd.get()) != 0)
        result = ZResultFromErrno(errno);
    if (int err = fd.closeNow(); err != 0 && result.ok())
        result = ZResultFromErrno(err);
    if (result.ok() && rename(temporary.c_str(), path) != 0)
        result = ZResultFromErrno(errno);
    if (result.failed()) {
        unlink(temporary.c_str());
        return result;
    }
    // The rename reaches the disk with the folder. A failure here leaves the
    // new file in place already, so it is only noted.
    ZScopedDescriptor folder(open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0 || fsync(folder.get()) != 0)
        ZLog("FileReplace", nullptr, kZLogDebug, "could not flush the folder of %s (errno %d)", path, errno);
    return kZOK;
}
