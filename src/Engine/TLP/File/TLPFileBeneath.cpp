#include "Engine/TLP/File/TLPFileBeneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ArborFoundation/Files/ZFileSystemPath.h"
#include "ArborFoundation/Files/ZScopedDescriptor.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

// A lookup that leaves the share, or passes a link of the proc file system,
// is refused like any other access outside it.
ZResult resultFromLookupErrno(int err) {
    if (err == EXDEV || err == ELOOP)
        return ZCheckResult(kZErrNoPermission);
    return ZCheckResult(ZResultFromErrno(err));
}

int openBeneath(int root, const char* relative, uint64_t flags, uint64_t mode) {
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = flags | O_CLOEXEC;
    // The kernel takes a mode only with O_CREAT.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        long fd = syscall(SYS_openat2, root, *relative ? relative : ".", &how, sizeof how);
        // A rename racing the lookup asks for another try.
        if (fd < 0 && errno == EAGAIN && attempt < 8)
            continue;
        if (fd < 0 && errno == EINTR)
            continue;
        return static_cast<int>(fd);
    }
}

// The components of a relative path ("" has none).
std::vector<std::string> componentsOf(const std::string& relative) {
    std::vector<std::string> components;
    size_t start = 0;
    while (start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        if (end > start)
            components.push_back(relative.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

ZResult uidOfAccount(const ZString* account, uid_t& out) {
    const char* name = account ? account->UTF8String() : nullptr;
    if (!name || !*name)
        return ZCheckResult(kZErrInvalidArguments);
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return ZCheckResult(kZErrNotFound);
    out = found->pw_uid;
    return kZOK;
}

}  // namespace

ZResult TLPFileBeneath::openRoot(const ZString* nativePath, ZScopedDescriptor& out) {
    const char* native = ZFileSystemPath(nativePath);
    if (!native)
        return ZCheckResult(kZErrInvalidArguments);
    int fd = open(native, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return ZCheckResult(ZResultFromErrno(errno));
    out.reset(fd);
    return kZOK;
}

ZResult TLPFileBeneath::openAt(int root, const std::string& relative, int flags, uint32_t mode,
                               ZScopedDescriptor& out) {
    int fd = openBeneath(root, relative.c_str(), static_cast<uint64_t>(flags), mode);
    if (fd < 0)
        return resultFromLookupErrno(errno);
    out.reset(fd);
    return kZOK;
}

ZResult TLPFileBeneath::openRegularFile(int root, const std::string& relative, uint8_t access, uint8_t mode,
                                        ZScopedDescriptor& out) {
    // Non-blocking first: a FIFO without a writer, or a device, must not
    // hold the caller before the type check refuses it.
    int flags = O_NONBLOCK | O_NOCTTY;
    bool truncates = false;
    if (access == 1) {
        flags |= O_RDONLY;
    } else if (access == 2) {
        flags |= O_WRONLY;
        switch (mode & 7) {
        case 0: flags |= O_CREAT | O_EXCL; break;
        case 1: flags |= O_CREAT; truncates = true; break;
        case 2: break;
        case 3: flags |= O_CREAT; break;
        case 4: truncates = true; break;
        default: return ZCheckResult(kZErrInvalidArguments);
        }
    } else {
        return ZCheckResult(kZErrInvalidArguments);
    }
    ZScopedDescriptor fd(-1);
    Z_RETURN_IF_FAILED(openAt(root, relative, flags, 0666, fd));
    struct stat info;
    if (fstat(fd.get(), &info) != 0)
        return ZCheckResult(ZResultFromErrno(errno));
    // Only regular files carry the channel's reads and writes.
    if (!S_ISREG(info.st_mode))
        return ZCheckResult(kZErrNoPermission);
    // Truncation waits for the type check, so nothing else is ever cut.
    if (truncates && ftruncate(fd.get(), 0) != 0)
        return ZCheckResult(ZResultFromErrno(errno));
    const int status = fcntl(fd.get(), F_GETFL);
    if (status < 0 || fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return ZCheckResult(ZResultFromErrno(errno));
    out.reset(fd.release());
    return kZOK;
}

ZResult TLPFileBeneath::openParent(int root, const std::string& relative, ZScopedDescriptor& parent,
                                   std::string& leaf) {
    const size_t slash = relative.rfind('/');
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    // The share's folder is not an item within the share.
    if (name.empty())
        return ZCheckResult(kZErrNoPermission);
    const std::string folder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    Z_RETURN_IF_FAILED(openAt(root, folder, O_PATH | O_DIRECTORY, 0, parent));
    leaf = name;
    return kZOK;
}

bool TLPFileBeneath::existsAt(int parent, const std::string& leaf) {
    struct stat info;
    return fstatat(parent, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

ZResult TLPFileBeneath::removeAt(int parent, const std::string& leaf) {
    struct stat info;
    if (fstatat(parent, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return ZCheckResult(ZResultFromErrno(errno));
    if (S_ISDIR(info.st_mode)) {
        // O_NOFOLLOW: a folder swapped for a link since the check is not
        // entered.
        int fd = openat(parent, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return resultFromLookupErrno(errno);
        DIR* folder = fdopendir(fd);
        if (!folder) {
            close(fd);
            return ZCheckResult(ZResultFromErrno(errno));
        }
        ZResult result = kZOK;
        while (result.ok()) {
            errno = 0;
            struct dirent* entry = readdir(folder);
            if (!entry) {
                if (errno != 0)
                    result = ZCheckResult(ZResultFromErrno(errno));
                break;
            }
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            result = removeAt(dirfd(folder), name);
        }
        closedir(folder);
        Z_RETURN_IF_FAILED(result);
        if (unlinkat(parent, leaf.c_str(), AT_REMOVEDIR) != 0)
            return ZCheckResult(ZResultFromErrno(errno));
        return kZOK;
    }
    if (unlinkat(parent, leaf.c_str(), 0) != 0)
        return ZCheckResult(ZResultFromErrno(errno));
    return kZOK;
}

ZResult TLPFileBeneath::createFolder(int root, const std::string& relative, bool withIntermediates) {
    if (!withIntermediates) {
        ZScopedDescriptor parent(-1);
        std::string leaf;
        ZResult opened = openParent(root, relative, parent, leaf);
        // The share's own folder is there already.
        if (relative.empty())
            return ZCheckResult(kZErrFileExists);
        Z_RETURN_IF_FAILED(opened);
        if (mkdirat(parent.get(), leaf.c_str(), 0777) != 0)
            return ZCheckResult(ZResultFromErrno(errno));
        return kZOK;
    }
    std::string folder;
    for (const std::string& name : componentsOf(relative)) {
        ZScopedDescriptor parent(-1);
        Z_RETURN_IF_FAILED(openAt(root, folder, O_PATH | O_DIRECTORY, 0, parent));
        folder += (folder.empty() ? "" : "/") + name;
        if (mkdirat(parent.get(), name.c_str(), 0777) == 0)
            continue;
        const int err = errno;
        // A folder that is there already (or a link to one within the
        // share) is passed through.
        ZScopedDescriptor existing(-1);
        if (err == EEXIST && openAt(root, folder, O_PATH | O_DIRECTORY, 0, existing).ok())
            continue;
        return ZCheckResult(ZResultFromErrno(err));
    }
    return kZOK;
}

ZResult TLPFileBeneath::moveAt(int sourceParent, const std::string& sourceLeaf, int destinationParent,
                               const std::string& destinationLeaf) {
    if (renameat2(sourceParent, sourceLeaf.c_str(), destinationParent, destinationLeaf.c_str(), RENAME_NOREPLACE) != 0)
        return ZCheckResult(ZResultFromErrno(errno));
    return kZOK;
}

ZResult TLPFileBeneath::setOwnerAt(int parent, const std::string& leaf, const ZString* account) {
    uid_t uid = 0;
    Z_RETURN_IF_FAILED(uidOfAccount(account, uid));
    if (fchownat(parent, leaf.c_str(), uid, static_cast<gid_t>(-1), AT_SYMLINK_NOFOLLOW) != 0)
        return ZCheckResult(ZResultFromErrno(errno));
    return kZOK;
}

ZResult TLPFileBeneath::setOwner(int fd, const ZString* account) {
    uid_t uid = 0;
    Z_RETURN_IF_FAILED(uidOfAccount(account, uid));
    if (fchown(fd, uid, static_cast<gid_t>(-1)) != 0)
        return ZCheckResult(ZResultFromErrno(errno));
    return kZOK;
}
