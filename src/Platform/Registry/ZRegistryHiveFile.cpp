#include "Platform/Registry/ZRegistryHiveFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "ArborFoundation/Core/ZChar.h"
#include "ArborFoundation/Files/ZFileSystemPath.h"
#include "ArborFoundation/Text/ZLocaleCompare.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/SystemDirectories/ZMachineFolders.h"

namespace {

constexpr char kHiveMagic[8] = {'T', 'L', 'V', 'R', 'E', 'G', 0, 1};
// A hive file larger than this is not read: no registry grows so large, and
// reading it whole would take the memory of something else.
constexpr uint64_t kMaximumHiveFileSize = 256u << 20;
// The smallest key and value records: three counts each.
constexpr size_t kMinimumRecordSize = 12;

constexpr char kDefaultMachineRoot[] = "/var/lib/telvane/registry";
constexpr char kUserRootSuffix[] = "/telvane/registry";

// The folders set by the program; empty: the default. Guarded by s_rootsLock.
std::mutex s_rootsLock;
std::string s_machineRoot;
std::string s_userRoot;

std::string defaultUserRoot() {
    // XDG: a relative XDG_CONFIG_HOME is invalid and ignored.
    const char* config = getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return std::string(config) + kUserRootSuffix;
    std::string home;
    if (const char* env = getenv("HOME"); env && env[0] == '/') {
        home = env;
    } else {
        struct passwd entry;
        struct passwd* found = nullptr;
        char buffer[4096];
        if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
            found->pw_dir[0] == '/')
            home = found->pw_dir;
    }
    if (home.empty())
        return std::string();
    return home + "/.config" + kUserRootSuffix;
}

std::string machineRoot() {
    std::lock_guard<std::mutex> guard(s_rootsLock);
    return s_machineRoot.empty() ? ZMachineFolderPath(kDefaultMachineRoot) : s_machineRoot;
}

std::string userRoot() {
    {
        std::lock_guard<std::mutex> guard(s_rootsLock);
        if (!s_userRoot.empty())
            return s_userRoot;
    }
    return defaultUserRoot();
}

void setRoot(std::string& root, const ZString* path) {
    const char* native = path ? ZFileSystemPath(path) : nullptr;
    std::lock_guard<std::mutex> guard(s_rootsLock);
    root = native ? native : "";
}

// The folder and file name of a hive; the file names are fixed, so nothing
// a caller names ever becomes part of a file-system path.
void hiveLocation(ZRegistryHive hive, std::string& folder, std::string& fileName) {
    switch (hive) {
    case ZRegistryHive::classesRoot: fileName = "HKEY_CLASSES_ROOT"; break;
    case ZRegistryHive::localMachine: fileName = "HKEY_LOCAL_MACHINE"; break;
    case ZRegistryHive::currentConfig: fileName = "HKEY_CURRENT_CONFIG"; break;
    case ZRegistryHive::currentUser: fileName = "HKEY_CURRENT_USER"; break;
    case ZRegistryHive::users: fileName = "HKEY_USERS"; break;
    }
    folder = hive == ZRegistryHive::currentUser ? userRoot() : machineRoot();
}

// Makes the folder and its missing parents. Parents get 0755, the folder
// itself the given mode; a folder we own that grants more than that mode is
// brought back to it.
ZResult makeFolder(const std::string& folder, mode_t mode) {
    if (folder.empty() || folder[0] != '/')
        return kZErrFail;
    struct stat info;
    const bool exists = stat(folder.c_str(), &info) == 0;
    for (size_t at = 1; !exists && at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        const bool isLast = at == folder.size();
        if (mkdir(part.c_str(), isLast ? mode : 0755) != 0 && errno != EEXIST)
            return ZResultFromErrno(errno);
    }
    if (!exists && stat(folder.c_str(), &info) != 0)
        return ZResultFromErrno(errno);
    if (!S_ISDIR(info.st_mode))
        return ZResultFromErrno(ENOTDIR);
    if (info.st_uid == geteuid() && (info.st_mode & 0777 & ~mode) != 0 && chmod(folder.c_str(), mode) != 0)
        return ZResultFromErrno(errno);
    return kZOK;
}

// The public copy's folder beside the machine folder, and its file name.
constexpr char kPublicFolderSuffix[] = ".public";
constexpr char kPublicFileName[] = "HKEY_LOCAL_MACHINE";

std::string publicFolder() {
    const std::string machine = machineRoot();
    return machine.empty() ? machine : machine + kPublicFolderSuffix;
}

// Root's and not writable by group or others: what another user cannot have
// put there or changed.
bool isTrustedByEveryone(const struct stat& info) { return info.st_uid == 0 && (info.st_mode & 022) == 0; }

// Reads the whole of a descriptor of a regular file.
ZResult readWhole(int fd, std::vector<uint8_t>& bytes) {
    struct stat info;
    if (fstat(fd, &info) != 0)
        return ZResultFromErrno(errno);
    if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > kMaximumHiveFileSize)
        return kZErrFileIO;
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t filled = 0;
    for (;;) {
        if (filled == bytes.size())
            bytes.resize(filled + 4096);  // the file may have grown; read on to its end
        ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ZResultFromErrno(errno);
        if (n == 0)
            break;
        filled += static_cast<size_t>(n);
        if (filled > kMaximumHiveFileSize)
            return kZErrFileIO;
    }
    bytes.resize(filled);
    return kZOK;
}

ZResult writeWhole(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ZResultFromErrno(errno);
        if (n == 0)
            return kZErrFail;
        done += static_cast<size_t>(n);
    }
    return kZOK;
}

ZResult readHiveAt(const std::string& folder, const std::string& fileName, ZRegistryKeyRecord& root) {
    root = ZRegistryKeyRecord();
    if (folder.empty() || folder[0] != '/')
        return kZErrFail;
    const std::string path = folder + "/" + fileName;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // No hive file yet (or no folder yet): the hive is an empty root key.
        if (errno == ENOENT)
            return kZOK;
        return ZResultFromErrno(errno);
    }
    std::vector<uint8_t> bytes;
    ZResult result = readWhole(fd, bytes);
    ::close(fd);
    if (result.failed())
        return result;
    return ZRegistryDecodeHive(bytes.data(), bytes.size(), root);
}

// Encoding.

void putCount(std::vector<uint8_t>& out, uint32_t n) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(n >> (8 * i)));
}

void putName(std::vector<uint8_t>& out, const std::u16string& name) {
    putCount(out, static_cast<uint32_t>(name.size()));
    for (char16_t unit : name) {
        out.push_back(static_cast<uint8_t>(unit));
        out.push_back(static_cast<uint8_t>(unit >> 8));
    }
}

void putKey(std::vector<uint8_t>& out, const ZRegistryKeyRecord& key) {
    putName(out, key.name);
    putCount(out, static_cast<uint32_t>(key.values.size()));
    for (const ZRegistryValueRecord& value : key.values) {
        putName(out, value.name);
        putCount(out, value.type);
        putCount(out, static_cast<uint32_t>(value.data.size()));
        out.insert(out.end(), value.data.begin(), value.data.end());
    }
    putCount(out, static_cast<uint32_t>(key.subkeys.size()));
    for (const auto& subkey : key.subkeys)
        putKey(out, *subkey);
}

// Decoding: every count is checked against the bytes left before use.

class HiveReader {
public:
    HiveReader(const uint8_t* bytes, size_t length) : m_bytes(bytes), m_left(length) {}

    size_t left() const { return m_left; }

    bool count(uint32_t& n) {
        if (m_left < 4)
            return false;
        n = static_cast<uint32_t>(m_bytes[0]) | static_cast<uint32_t>(m_bytes[1]) << 8 |
            static_cast<uint32_t>(m_bytes[2]) << 16 | static_cast<uint32_t>(m_bytes[3]) << 24;
        skip(4);
        return true;
    }

    bool name(std::u16string& out, size_t maximumLength) {
        uint32_t n;
        if (!count(n))
            return false;
        // A name longer than the registry allows is no name of ours.
        if (n > maximumLength)
            return false;
        // Two bytes per unit; n is at most 16383, so this cannot overflow.
        if (static_cast<size_t>(n) * 2 > m_left)
            return false;
        out.resize(n);
        for (uint32_t i = 0; i < n; ++i)
            out[i] = static_cast<char16_t>(m_bytes[2 * i] | m_bytes[2 * i + 1] << 8);
        skip(static_cast<size_t>(n) * 2);
        return true;
    }

    bool bytes(std::vector<uint8_t>& out) {
        uint32_t n;
        if (!count(n))
            return false;
        if (n > m_left)
            return false;
        out.assign(m_bytes, m_bytes + n);
        skip(n);
        return true;
    }

    bool key(ZRegistryKeyRecord& key, size_t depth) {
        // The root is depth 0; a path may hold kZRegistryMaximumDepth keys.
        if (depth > kZRegistryMaximumDepth)
            return false;
        if (!name(key.name, kZRegistryMaximumKeyNameLength))
            return false;
        // Only the root key is unnamed; every other name is one a caller
        // could have created.
        if (depth == 0 ? !key.name.empty() : !ZRegistryIsValidKeyName(key.name))
            return false;
        uint32_t valueCount;
        if (!count(valueCount))
            return false;
        // Each value takes at least kMinimumRecordSize bytes.
        if (valueCount > m_left / kMinimumRecordSize)
            return false;
        key.values.resize(valueCount);
        std::set<std::u16string> valueNames;
        for (ZRegistryValueRecord& value : key.values) {
            if (!name(value.name, kZRegistryMaximumValueNameLength) || !count(value.type) || !bytes(value.data))
                return false;
            // Value names are unique without regard to case.
            if (!valueNames.insert(ZRegistryFoldName(value.name)).second)
                return false;
        }
        uint32_t subkeyCount;
        if (!count(subkeyCount))
            return false;
        // Each subkey takes at least kMinimumRecordSize bytes.
        if (subkeyCount > m_left / kMinimumRecordSize)
            return false;
        key.subkeys.reserve(subkeyCount);
        std::u16string previous;
        for (uint32_t i = 0; i < subkeyCount; ++i) {
            auto subkey = std::make_unique<ZRegistryKeyRecord>();
            if (!this->key(*subkey, depth + 1))
                return false;
            // Subkeys are stored in folded-name order, each name once.
            std::u16string folded = ZRegistryFoldName(subkey->name);
            if (i > 0 && !(previous < folded))
                return false;
            previous = std::move(folded);
            key.subkeys.push_back(std::move(subkey));
        }
        return true;
    }

private:
    void skip(size_t n) {
        m_bytes += n;
        m_left -= n;
    }

    const uint8_t* m_bytes;
    size_t m_left;
};

}  // namespace

void ZRegistrySetMachineRoot(const ZString* path) { setRoot(s_machineRoot, path); }

void ZRegistrySetUserRoot(const ZString* path) { setRoot(s_userRoot, path); }

ZRef<ZString> ZRegistryMachineRoot() { return ZString::stringWithUTF8String(machineRoot().c_str()); }

ZRef<ZString> ZRegistryUserRoot() { return ZString::stringWithUTF8String(userRoot().c_str()); }

std::u16string ZRegistryFoldName(const std::u16string& name) {
    std::u16string folded = name;
    ZLocaleUppercaseCharacters(reinterpret_cast<ZChar*>(folded.data()), folded.size());
    return folded;
}

bool ZRegistryIsValidKeyName(const std::u16string& name) {
    if (name.empty() || name.size() > kZRegistryMaximumKeyNameLength)
        return false;
    if (name == u"." || name == u"..")
        return false;
    for (char16_t unit : name) {
        if (unit == u'\\' || unit == u'/' || unit == 0)
            return false;
    }
    return true;
}

ZRegistryKeyRecord* ZRegistryKeyRecord::findSubkey(const std::u16string& name) const {
    const std::u16string folded = ZRegistryFoldName(name);
    auto at = std::lower_bound(subkeys.begin(), subkeys.end(), folded,
                               [](const std::unique_ptr<ZRegistryKeyRecord>& key, const std::u16string& wanted) {
                                   return ZRegistryFoldName(key->name) < wanted;
                               });
    if (at != subkeys.end() && ZRegistryFoldName((*at)->name) == folded)
        return at->get();
    return nullptr;
}

ZRegistryValueRecord* ZRegistryKeyRecord::findValue(const std::u16string& name) {
    const std::u16string folded = ZRegistryFoldName(name);
    for (ZRegistryValueRecord& value : values) {
        if (ZRegistryFoldName(value.name) == folded)
            return &value;
    }
    return nullptr;
}

ZRegistryKeyRecord* ZRegistryKeyRecord::addSubkey(const std::u16string& name) {
    if (ZRegistryKeyRecord* existing = findSubkey(name))
        return existing;
    const std::u16string folded = ZRegistryFoldName(name);
    auto at = std::lower_bound(subkeys.begin(), subkeys.end(), folded,
                               [](const std::unique_ptr<ZRegistryKeyRecord>& key, const std::u16string& wanted) {
                                   return ZRegistryFoldName(key->name) < wanted;
                               });
    auto key = std::make_unique<ZRegistryKeyRecord>();
    key->name = name;
    return subkeys.insert(at, std::move(key))->get();
}

bool ZRegistryKeyRecord::removeSubkey(const std::u16string& name) {
    const std::u16string folded = ZRegistryFoldName(name);
    for (auto it = subkeys.begin(); it != subkeys.end(); ++it) {
        if (ZRegistryFoldName((*it)->name) == folded) {
            subkeys.erase(it);
            return true;
        }
    }
    return false;
}

bool ZRegistryKeyRecord::removeValue(const std::u16string& name) {
    const std::u16string folded = ZRegistryFoldName(name);
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (ZRegistryFoldName(it->name) == folded) {
            values.erase(it);
            return true;
        }
    }
    return false;
}

std::vector<uint8_t> ZRegistryEncodeHive(const ZRegistryKeyRecord& root) {
    std::vector<uint8_t> out(kHiveMagic, kHiveMagic + sizeof kHiveMagic);
    putKey(out, root);
    return out;
}

ZResult ZRegistryDecodeHive(const uint8_t* bytes, size_t length, ZRegistryKeyRecord& root) {
    root = ZRegistryKeyRecord();
    if (!bytes || length < sizeof kHiveMagic || std::memcmp(bytes, kHiveMagic, sizeof kHiveMagic) != 0)
        return kZErrFileIO;
    HiveReader reader(bytes + sizeof kHiveMagic, length - sizeof kHiveMagic);
    ZRegistryKeyRecord decoded;
    // Trailing bytes mean the file is not what we wrote.
    if (!reader.key(decoded, 0) || reader.left() != 0)
        return kZErrFileIO;
    root = std::move(decoded);
    return kZOK;
}

ZResult ZRegistryHiveFile::read(ZRegistryHive hive, ZRegistryKeyRecord& root) {
    std::string folder;
    std::string fileName;
    hiveLocation(hive, folder, fileName);
    const ZResult result = readHiveAt(folder, fileName, root);
    if (hive != ZRegistryHive::localMachine || result != kZErrFileAccessDenied)
        return result;
    // A user who may not read the machine hive reads its public copy.
    if (readPublicCopy(root).failed())
        return result;
    return kZOK;
}

ZResult ZRegistryHiveFile::readPublicCopy(ZRegistryKeyRecord& root) {
    root = ZRegistryKeyRecord();
    const std::string folder = publicFolder();
    if (folder.empty() || folder[0] != '/')
        return kZErrFail;
    struct stat info;
    if (lstat(folder.c_str(), &info) != 0)
        return ZResultFromErrno(errno);
    // A link, or a folder another user could change, could name any file.
    if (!S_ISDIR(info.st_mode) || !isTrustedByEveryone(info))
        return kZErrFileAccessDenied;
    const std::string path = folder + "/" + kPublicFileName;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // ELOOP: the file is a link.
        return errno == ELOOP ? ZResult(kZErrFileAccessDenied) : ZResultFromErrno(errno);
    }
    if (fstat(fd, &info) != 0 || !isTrustedByEveryone(info)) {
        ::close(fd);
        return kZErrFileAccessDenied;
    }
    ::close(fd);
    return readHiveAt(folder, kPublicFileName, root);
}

ZRegistryHiveFile::~ZRegistryHiveFile() {
    if (m_lockFd >= 0)
        ::close(m_lockFd);  // releases the lock
}

ZResult ZRegistryHiveFile::begin(ZRegistryHive hive) {
    if (m_lockFd >= 0)
        return kZErrFail;
    hiveLocation(hive, m_folder, m_fileName);
    m_isPublic = false;
    ZResult result = makeFolder(m_folder, 0700);
    if (result.failed())
        return result;
    return lockAndRead();
}

ZResult ZRegistryHiveFile::beginPublicCopy() {
    if (m_lockFd >= 0)
        return kZErrFail;
    m_folder = publicFolder();
    m_fileName = kPublicFileName;
    m_isPublic = true;
    ZResult result = makeFolder(m_folder, 0755);
    if (result.failed())
        return result;
    return lockAndRead();
}

ZResult ZRegistryHiveFile::lockAndRead() {
    const std::string lockPath = m_folder + "/" + m_fileName + ".lock";
    int fd;
    do {
        fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return ZResultFromErrno(errno);
    int locked;
    do {
        locked = flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int err = errno;
        ::close(fd);
        return ZResultFromErrno(err);
    }
    m_lockFd = fd;

    // Only the holder of the lock writes temporary files, so any left now
    // belong to a writer that died before renaming: remove them.
    if (DIR* dir = opendir(m_folder.c_str())) {
        const std::string prefix = "." + m_fileName + ".";
        while (struct dirent* entry = readdir(dir)) {
            const size_t nameLength = strlen(entry->d_name);
            if (nameLength == prefix.size() + 6 && strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
                unlinkat(dirfd(dir), entry->d_name, 0);
        }
        closedir(dir);
    }

    if (m_isPublic) {
        // A copy no reader would trust (a link, another user's, damaged) is
        // replaced whole by the next commit: it holds nothing but copies.
        if (readPublicCopy(m_root).failed())
            m_root = ZRegistryKeyRecord();
        return kZOK;
    }
    const ZResult result = readHiveAt(m_folder, m_fileName, m_root);
    if (result.failed()) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
    return result;
}

ZResult ZRegistryHiveFile::commit() {
    if (m_lockFd < 0)
        return kZErrFail;
    const std::vector<uint8_t> bytes = ZRegistryEncodeHive(m_root);
    std::string temporary = m_folder + "/." + m_fileName + ".XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return ZResultFromErrno(errno);
    ZResult result = kZOK;
    if (m_isPublic && fchmod(fd, 0644) != 0)
        result = ZResultFromErrno(errno);
    if (result.ok())
        result = writeWhole(fd, bytes);
    // On disk before the rename, so that the name never points at a file
    // whose bytes are still in flight.
    if (result.ok() && fsync(fd) != 0)
        result = ZResultFromErrno(errno);
    if (::close(fd) != 0 && result.ok())
        result = ZResultFromErrno(errno);
    const std::string path = m_folder + "/" + m_fileName;
    if (result.ok() && rename(temporary.c_str(), path.c_str()) != 0)
        result = ZResultFromErrno(errno);
    if (result.failed()) {
        unlink(temporary.c_str());
        return result;
    }
    // The rename itself is made durable by flushing the folder.
    int folderFd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        ::close(folderFd);
    }
    return kZOK;
}
