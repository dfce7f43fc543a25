#include "Platform/Files/ZFileManagerPosix.h"

#include <dirent.h>
#include <fcntl.h>
#include <mntent.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Errors/ZError.h"
#include "ArborFoundation/Files/ZFileSystemPath.h"
#include "ArborFoundation/Files/ZScopedDescriptor.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Files/ZDirectoryEnumeratorPosix.h"

Z_DEFINE_CLASS_NAME(ZFileManagerPosix);
Z_REGISTER_IMPLEMENTATION(ZFileManagerPosix, ZFileManager, &ZFileManagerPosix::create, 1);

namespace {

constexpr const char* kLogTag = "ZFileManagerPosix";

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

void setError(ZRef<ZError>* error, ZResult code) {
    if (error)
        *error = ZError::errorWithCode(code, nullptr);
}

ZRef<ZDate> dateFromTime(int64_t seconds, uint32_t nanoseconds) {
    return ZDate::dateWithTimeIntervalSince1970(static_cast<double>(seconds) + nanoseconds / 1e9);
}

// The last component of a native path (trailing slashes ignored).
std::string lastNativeComponent(const char* path) {
    std::string p(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// ---- Removal ----

ZResult removeDirectoryContents(int directoryFd);

// Removes one entry of the open directory. A directory is emptied through a
// descriptor opened without following links, so a link met on the way (or
// swapped in meanwhile) is removed itself and never descended through.
ZResult removeEntry(int directoryFd, const char* name, unsigned char type) {
    if (type == DT_UNKNOWN) {
        struct stat info;
        if (fstatat(directoryFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return ZResultFromErrno(errno);
        type = S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR) {
        int child = openat(directoryFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            // Replaced by a link or a file since it was listed.
            if (errno != ENOTDIR && errno != ELOOP)
                return ZResultFromErrno(errno);
        } else {
            ZResult result = removeDirectoryContents(child);
            if (result.failed())
                return result;
            if (unlinkat(directoryFd, name, AT_REMOVEDIR) != 0)
                return ZResultFromErrno(errno);
            return kZOK;
        }
    }
    if (unlinkat(directoryFd, name, 0) != 0)
        return ZResultFromErrno(errno);
    return kZOK;
}

// Removes everything inside the directory and closes the descriptor.
ZResult removeDirectoryContents(int directoryFd) {
    DIR* directory = fdopendir(directoryFd);
    if (!directory) {
        int err = errno;
        close(directoryFd);
        return ZResultFromErrno(err);
    }
    ZResult result = kZOK;
    for (;;) {
        errno = 0;
        struct dirent* entry = readdir(directory);
        if (!entry) {
            if (errno != 0)
                result = ZResultFromErrno(errno);
            break;
        }
        if (isDotOrDotDot(entry->d_name))
            continue;
        result = removeEntry(dirfd(directory), entry->d_name, entry->d_type);
        if (result.failed())
            break;
    }
    closedir(directory);
    return result;
}

// ---- Copying ----

// Copies the regular file at source to a new file at destination (never an
// existing one). On failure the new file is removed again.
ZResult copyRegularFile(const char* source, const char* destination) {
    // Not blocking: a FIFO without a writer would otherwise hold the open.
    ZScopedDescriptor in(open(source, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0)
        return ZResultFromErrno(errno);
    struct stat info;
    if (fstat(in.get(), &info) != 0)
        return ZResultFromErrno(errno);
    // Directories are not copied; devices and FIFOs could be read forever.
    if (S_ISDIR(info.st_mode))
        return kZErrFileAccessDenied;
    if (!S_ISREG(info.st_mode))
        return kZErrFail;
    // Permission bits only: set-user-id and set-group-id do not travel to a
    // copy that another user may end up owning.
    mode_t mode = info.st_mode & 0777;
    ZScopedDescriptor out(open(destination, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (out.get() < 0)
        return ZResultFromErrno(errno);
    ZResult result = kZOK;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t n = read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result = ZResultFromErrno(errno);
            break;
        }
        if (n == 0)
            break;
        size_t written = 0;
        while (result.ok() && written < static_cast<size_t>(n)) {
            ssize_t w = write(out.get(), buffer.data() + written, static_cast<size_t>(n) - written);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                result = w < 0 ? ZResultFromErrno(errno) : ZResult(kZErrFail);
            else
                written += static_cast<size_t>(w);
        }
        if (result.failed())
            break;
    }
    if (result.ok()) {
        struct timespec times[2] = {info.st_atim, info.st_mtim};
        if (fchmod(out.get(), mode) != 0 || futimens(out.get(), times) != 0)
            result = ZResultFromErrno(errno);
    }
    if (int err = out.closeNow(); result.ok() && err != 0)
        result = ZResultFromErrno(err);
    if (result.failed())
        unlink(destination);
    return result;
}

// Recreates the link at source as a new link at destination.
ZResult copyLink(const char* source, const char* destination) {
    std::vector<char> target(4096);
    for (;;) {
        ssize_t n = readlink(source, target.data(), target.size());
        if (n < 0)
            return ZResultFromErrno(errno);
        if (static_cast<size_t>(n) < target.size()) {
            target[static_cast<size_t>(n)] = 0;
            break;
        }
        target.resize(target.size() * 2);
    }
    if (symlink(target.data(), destination) != 0)
        return ZResultFromErrno(errno);
    return kZOK;
}

// ---- Directories ----

// The end of each component's text in a normalized path: the prefix up to
// the i-th end names the first i + 1 components.
std::vector<uint64_t> componentEnds(const ZString& normalized) {
    std::vector<uint64_t> ends;
    const ZChar* p = normalized.characters();
    uint64_t n = normalized.length();
    auto isSeparator = [](ZChar c) { return c == u'/' || c == u'\\'; };
    if (n == 0)
        return ends;
    uint64_t start = 0;
    if (n >= 2 && p[0] == u'\\' && p[1] == u'\\') {
        uint64_t next = 2;
        while (next < n && p[next] != u'\\')
            ++next;
        ends.push_back(next);
        if (next == n)
            return ends;
        start = next + 1;
    } else if (isSeparator(p[0])) {
        ends.push_back(1);
        start = 1;
    }
    for (uint64_t i = start; i < n; ++i) {
        if (isSeparator(p[i]))
            ends.push_back(i);
        // The piece before this separator ends here; a tail ends at n.
    }
    if (n > start && !isSeparator(p[n - 1]))
        ends.push_back(n);
    return ends;
}

bool isDirectoryAt(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// mkdir, answering kZOK also when a directory is already there: one that
// appeared since the walk looked is as good as one made.
ZResult makeDirectory(const char* path, bool acceptExisting) {
    if (mkdir(path, 0777) == 0)
        return kZOK;
    int err = errno;
    if (err == EEXIST && acceptExisting && isDirectoryAt(path))
        return kZOK;
    return ZResultFromErrno(err);
}

// ---- Drives ----

// File systems of the kernel's own, which hold no user files.
bool isKernelFileSystem(const char* type) {
    static const char* const kTypes[] = {
        "proc",    "sysfs",       "devpts",   "devtmpfs",  "cgroup",   "cgroup2",  "securityfs",
        "debugfs", "tracefs",     "pstore",   "bpf",       "mqueue",   "hugetlbfs", "configfs",
        "fusectl", "binfmt_misc", "autofs",   "efivarfs",  "selinuxfs", "nsfs",     "rpc_pipefs",
    };
    for (const char* t : kTypes) {
        if (strcmp(type, t) == 0)
            return true;
    }
    return false;
}

// The name of a label link, with udev's "\x20" escapes decoded.
std::string decodeLabel(const char* name) {
    std::string out;
    for (size_t i = 0; name[i];) {
        if (name[i] == '\\' && name[i + 1] == 'x' && isxdigit(static_cast<unsigned char>(name[i + 2])) &&
            isxdigit(static_cast<unsigned char>(name[i + 3]))) {
            char hex[3] = {name[i + 2], name[i + 3], 0};
            out.push_back(static_cast<char>(strtol(hex, nullptr, 16)));
            i += 4;
        } else {
            out.push_back(name[i++]);
        }
    }
    return out;
}

// The volume label of a device, from the links of the label directory.
std::string labelOfDevice(const char* device, const char* labelDirectory) {
    if (!labelDirectory || strncmp(device, "/dev/", 5) != 0)
        return std::string();
    char resolvedDevice[PATH_MAX];
    if (!realpath(device, resolvedDevice))
        return std::string();
    DIR* directory = opendir(labelDirectory);
    if (!directory)
        return std::string();
    std::string label;
    while (struct dirent* entry = readdir(directory)) {
        if (isDotOrDotDot(entry->d_name))
            continue;
        std::string link = std::string(labelDirectory) + "/" + entry->d_name;
        char resolved[PATH_MAX];
        if (realpath(link.c_str(), resolved) && strcmp(resolved, resolvedDevice) == 0) {
            label = decodeLabel(entry->d_name);
            break;
        }
    }
    closedir(directory);
    return label;
}

struct MountPoint {
    std::string path;
    std::string device;
    bool isReadOnly;
};

}  // namespace

ZRef<ZObject> ZFileManagerPosix::create() { return ZRef<ZObject>(new ZFileManagerPosix()); }

void* ZFileManagerPosix::conformsTo(ZClassName name) {
    return ZConformsToChain<ZFileManagerPosix, ZFileManager, MFileManagerDriveInfo>(this, name);
}

ZResult ZFileManagerPosix::createDirectoryAtPath(const ZString* path, bool withIntermediateDirectories) {
    const char* native = ZFileSystemPath(path);
    if (!native)
        return kZErrInvalidArguments;
    if (!withIntermediateDirectories)
        return makeDirectory(native, /*acceptExisting=*/false);

    ZRef<ZMutableString> normalized = path->normalizedPath();
    if (!normalized)
        return kZErrFail;
    std::vector<uint64_t> ends = componentEnds(*normalized);
    int64_t n = static_cast<int64_t>(ends.size());
    // The candidate naming the first i components; the whole path as given
    // for all of them.
    auto candidate = [&](int64_t i) -> ZRef<ZString> {
        if (i >= n)
            return ZRef<ZString>(const_cast<ZString*>(path));
        return normalized->substringWithRange(ZRange{0, ends[static_cast<size_t>(i - 1)]});
    };

    // Walk up until a directory can be made or is found.
    int64_t i = n;
    for (;;) {
        if (i <= 0)
            return kZErrFail;
        ZRef<ZString> current = candidate(i);
        const char* currentNative = ZFileSystemPath(current.get());
        if (!currentNative)
            return kZErrFail;
        if (mkdir(currentNative, 0777) == 0)
            break;
        if (errno == EEXIST) {
            // The whole path already there must be a directory (or a link to
            // one); a file in its place is no success.
            if (i == n && !isDirectoryAt(currentNative))
                return kZErrFileExists;
            break;
        }
        --i;
    }
    // Then make each missing level below it.
    for (; i < n; ++i) {
        ZRef<ZString> next = candidate(i + 1);
        const char* nextNative = ZFileSystemPath(next.get());
        if (!nextNative)
            return kZErrFail;
        ZResult result = makeDirectory(nextNative, /*acceptExisting=*/true);
        if (result.failed())
            return result;
    }
    return kZOK;
}

bool ZFileManagerPosix::fileExistsAtPathWithOption(const ZString* path, bool, bool* isDirectory) {
    const char* native = ZFileSystemPath(path);
    struct stat info;
    if (!native || lstat(native, &info) != 0)
        return false;
    if (isDirectory) {
        // A link to a directory counts as one, as a directory link does
        // where links carry the directory mark themselves.
        *isDirectory = S_ISDIR(info.st_mode) || (S_ISLNK(info.st_mode) && isDirectoryAt(native));
    }
    return true;
}

bool ZFileManagerPosix::isSymbolicLinkAtPath(const ZString* path) {
    const char* native = ZFileSystemPath(path);
    struct stat info;
    return native && lstat(native, &info) == 0 && S_ISLNK(info.st_mode);
}

ZRef<ZDictionary> ZFileManagerPosix::attributesOfItemAtPath(const ZString* path, ZRef<ZError>* error) {
    const char* native = ZFileSystemPath(path);
    if (!native) {
        setError(error, kZErrInvalidArguments);
        return nullptr;
    }
    struct statx info;
    if (statx(AT_FDCWD, native, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
        struct stat old;
        // A kernel (or sandbox) without statx: lstat, and no birth time.
        if (errno != ENOSYS || lstat(native, &old) != 0) {
            setError(error, ZResultFromErrno(errno));
            return nullptr;
        }
        memset(&info, 0, sizeof info);
        info.stx_mask = STATX_BASIC_STATS;
        info.stx_mode = static_cast<uint16_t>(old.st_mode);
        info.stx_size = static_cast<uint64_t>(old.st_size);
        info.stx_mtime.tv_sec = old.st_mtim.tv_sec;
        info.stx_mtime.tv_nsec = static_cast<uint32_t>(old.st_mtim.tv_nsec);
    }
    ZRef<ZMutableDictionary> attributes = ZMutableDictionary::dictionary();
    if (!attributes) {
        setError(error, kZErrFail);
        return nullptr;
    }
    ZRef<ZString> type = ZFileManagerFileTypeOfMode(info.stx_mode);
    ZRef<ZNumber> size = ZNumber::numberWithUnsignedLongLong(info.stx_size);
    ZRef<ZDate> modified = dateFromTime(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
    ZRef<ZDate> created;
    if (info.stx_mask & STATX_BTIME)
        created = dateFromTime(info.stx_btime.tv_sec, info.stx_btime.tv_nsec);
    bool ok = type && size && modified && attributes->setObjectForKey(type.get(), kZFileManagerFileType().get()).ok() &&
              attributes->setObjectForKey(size.get(), kZFileManagerFileSize().get()).ok() &&
              attributes->setObjectForKey(modified.get(), kZFileManagerFileModificationDate().get()).ok();
    if (ok && created)
        ok = attributes->setObjectForKey(created.get(), kZFileManagerFileCreationDate().get()).ok();
    std::string name = lastNativeComponent(native);
    if (ok && name.size() > 1 && name[0] == '.' && name != "..")
        ok = attributes->setBoolForKey(true, kZFileManagerHidden().get()).ok();
    if (!ok) {
        setError(error, kZErrFail);
        return nullptr;
    }
    return attributes;
}

ZResult ZFileManagerPosix::setAttributes(const ZDictionary* attributes, const ZString* path) {
    if (!attributes)
        return kZOK;
    ZRef<ZDate> modified = attributes->objectForKeyOfClass<ZDate>(kZFileManagerFileModificationDate().get());
    ZRef<ZString> owner = attributes->objectForKeyOfClass<ZString>(kZFileOwnerAccountName().get());
    if (!modified && !owner)
        return kZOK;
    const char* native = ZFileSystemPath(path);
    if (!native)
        return kZErrInvalidArguments;

    if (modified) {
        double seconds = modified->timeIntervalSince1970();
        // Beyond what a time_t holds, or not a number at all.
        if (!std::isfinite(seconds) || std::fabs(seconds) > 9.2e18)
            return kZErrInvalidArguments;
        double whole = std::floor(seconds);
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(whole);
        times[1].tv_nsec = static_cast<long>((seconds - whole) * 1e9);
        if (times[1].tv_nsec > 999999999)
            times[1].tv_nsec = 999999999;
        if (utimensat(AT_FDCWD, native, times, 0) != 0)
            return ZResultFromErrno(errno);
    }
    if (owner) {
        const char* account = owner->UTF8String();
        if (!account)
            return kZErrFail;
        long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(bufferSize > 0 ? static_cast<size_t>(bufferSize) : 16384);
        struct passwd entry;
        struct passwd* found = nullptr;
        while (getpwnam_r(account, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1 << 20))
            buffer.resize(buffer.size() * 2);
        if (!found)
            return kZErrFail;
        if (chown(native, found->pw_uid, static_cast<gid_t>(-1)) != 0)
            return kZErrFail;
    }
    return kZOK;
}

ZResult ZFileManagerPosix::removeItemAtPath(const ZString* path) {
    const char* native = ZFileSystemPath(path);
    if (!native)
        return kZErrInvalidArguments;
    // Trailing separators do not change which item a path names; the system
    // would take "link/" for the directory behind the link.
    std::string item(native);
    while (item.size() > 1 && item.back() == '/')
        item.pop_back();
    struct stat info;
    if (lstat(item.c_str(), &info) != 0)
        return errno == ENOTDIR ? ZResult(kZErrFileNotFound) : ZResultFromErrno(errno);
    // A link, even one to a directory, is removed itself.
    if (!S_ISDIR(info.st_mode))
        return unlink(item.c_str()) == 0 ? ZResult(kZOK) : ZResultFromErrno(errno);
    int fd = open(item.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return ZResultFromErrno(errno);
    ZResult result = removeDirectoryContents(fd);
    if (result.failed())
        return result;
    return rmdir(item.c_str()) == 0 ? ZResult(kZOK) : ZResultFromErrno(errno);
}

ZRef<ZArray> ZFileManagerPosix::contentsOfDirectoryAtPath(const ZString* path, ZRef<ZError>* error) {
    const char* native = ZFileSystemPath(path);
    if (!native) {
        setError(error, kZErrInvalidArguments);
        return nullptr;
    }
    DIR* directory = opendir(native);
    if (!directory) {
        setError(error, ZResultFromErrno(errno));
        return nullptr;
    }
    ZRef<ZMutableArray> names = ZMutableArray::array();
    ZResult result = names ? ZResult(kZOK) : ZResult(kZErrFail);
    while (result.ok()) {
        errno = 0;
        struct dirent* entry = readdir(directory);
        if (!entry) {
            if (errno != 0)
                result = ZResultFromErrno(errno);
            break;
        }
        if (isDotOrDotDot(entry->d_name))
            continue;
        // A name that is not UTF-8 has no string and no path to reach it by.
        ZRef<ZString> name = ZString::stringWithUTF8String(entry->d_name);
        if (name)
            result = names->addObject(name.get());
    }
    closedir(directory);
    if (result.failed()) {
        setError(error, result);
        return nullptr;
    }
    return names;
}

ZResult ZFileManagerPosix::openEnumeratorAtPath(const ZString* path, ZRef<ZDirectoryEnumerator>& out) {
    ZRef<ZDirectoryEnumeratorPosix> enumerator;
    ZResult result = ZDirectoryEnumeratorPosix::open(this, path, enumerator);
    if (result.failed())
        return result;
    out = enumerator;
    return kZOK;
}

ZResult ZFileManagerPosix::copyItemAtPath(const ZString* source, const ZString* destination) {
    const char* from = ZFileSystemPath(source);
    const char* to = ZFileSystemPath(destination);
    if (!from || !to)
        return kZErrInvalidArguments;
    return copyRegularFile(from, to);
}

ZResult ZFileManagerPosix::moveItemAtPath(const ZString* source, const ZString* destination) {
    const char* from = ZFileSystemPath(source);
    const char* to = ZFileSystemPath(destination);
    if (!from || !to)
        return kZErrInvalidArguments;
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return kZOK;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // A file system without the no-replace flag: look, then rename.
        struct stat info;
        if (lstat(to, &info) == 0)
            return kZErrFileExists;
        return rename(from, to) == 0 ? ZResult(kZOK) : ZResultFromErrno(errno);
    }
    if (err != EXDEV)
        return ZResultFromErrno(err);
    // Another file system: copy a file or link, then remove the source.
    struct stat info;
    if (lstat(from, &info) != 0)
        return ZResultFromErrno(errno);
    ZResult copied = S_ISLNK(info.st_mode) ? copyLink(from, to)
                     : S_ISREG(info.st_mode) ? copyRegularFile(from, to)
                                             : ZResultFromErrno(EXDEV);
    if (copied.failed())
        return copied;
    // The copy is complete; a source that cannot be removed is reported.
    if (unlink(from) != 0)
        return ZResultFromErrno(errno);
    return kZOK;
}

ZResult ZFileManagerPosix::createSymbolicLinkAtPath(const ZString* path, const ZString* destination) {
    const char* linkPath = ZFileSystemPath(path);
    const char* target = ZFileSystemPath(destination);
    if (!linkPath || !target || !*target)
        return kZErrFail;
    // A relative destination is read from the link's folder, so look there.
    std::string checked = target;
    if (target[0] != '/') {
        std::string folder(linkPath);
        size_t slash = folder.rfind('/');
        if (slash != std::string::npos)
            checked = folder.substr(0, slash + 1) + target;
    }
    struct stat info;
    if (lstat(checked.c_str(), &info) != 0)
        return kZErrFail;
    if (symlink(target, linkPath) != 0)
        return ZResultFromErrno(errno);
    return kZOK;
}

ZResult ZFileManagerPosix::destinationOfSymbolicLinkAtPath(const ZString* path, ZRef<ZString>& destination) {
    const char* native = ZFileSystemPath(path);
    std::vector<char> target(256);
    ssize_t n = -1;
    while (native) {
        n = readlink(native, target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) < target.size())
            break;
        target.resize(target.size() * 2);
    }
    ZRef<ZString> text;
    if (n >= 0)
        text = ZString::stringWithBytes(target.data(), static_cast<uint64_t>(n), kZStringEncodingUTF8);
    if (!text) {
        ZLog(kLogTag, this, kZLogDebug, "Not a Microsoft-reparse point - could not query data!\n");
        return kZErrFail;
    }
    destination = text;
    return kZOK;
}

ZRef<ZArray> ZFileManagerPosix::mountedDrives() {
    return drivesFromMountTable("/proc/self/mounts", "/dev/disk/by-label");
}

ZRef<ZArray> ZFileManagerPosix::drivesFromMountTable(const char* tablePath, const char* labelDirectory) {
    FILE* table = setmntent(tablePath, "r");
    if (!table)
        return nullptr;
    std::vector<MountPoint> mounts;
    struct mntent entry;
    std::vector<char> buffer(16384);
    while (getmntent_r(table, &entry, buffer.data(), static_cast<int>(buffer.size()))) {
        if (isKernelFileSystem(entry.mnt_type))
            continue;
        MountPoint mount{entry.mnt_dir, entry.mnt_fsname, hasmntopt(&entry, "ro") != nullptr};
        bool replaced = false;
        for (MountPoint& earlier : mounts) {
            if (earlier.path == mount.path) {
                earlier = mount;  // the later mount hides the earlier one
                replaced = true;
                break;
            }
        }
        if (!replaced)
            mounts.push_back(mount);
    }
    endmntent(table);

    ZRef<ZMutableArray> drives = ZMutableArray::array();
    if (!drives)
        return nullptr;
    for (const MountPoint& mount : mounts) {
        ZRef<ZMutableDictionary> drive = ZMutableDictionary::dictionary();
        ZRef<ZString> path = ZString::stringWithUTF8String(mount.path.c_str());
        if (!drive || !path)
            continue;
        (void)drive->setObjectForKey(path.get(), kZDrivePath().get());  // fails only when memory is short
        std::string label = labelOfDevice(mount.device.c_str(), labelDirectory);
        if (!label.empty()) {
            if (ZRef<ZString> name = ZString::stringWithUTF8String(label.c_str()))
                (void)drive->setObjectForKey(name.get(), kZDriveName().get());  // fails only when memory is short
        }
        (void)drive->setBoolForKey(true, kZDriveIsReadCapable().get());  // fails only when memory is short
        if (!mount.isReadOnly)
            (void)drive->setBoolForKey(true, kZDriveIsWriteCapable().get());  // fails only when memory is short
        (void)drives->addObject(drive.get());  // fails only when memory is short
    }
    return drives;
}
