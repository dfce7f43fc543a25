#include "Platform/Files/ZDirectoryEnumeratorPosix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <new>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Files/ZFileManager.h"
#include "ArborFoundation/Files/ZFileSystemPath.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZDirectoryEnumeratorPosix);

struct ZDirectoryEnumeratorPosix::Native {
    DIR* directory = nullptr;
};

ZDirectoryEnumeratorPosix::ZDirectoryEnumeratorPosix(ZFileManager* manager, const ZString* path)
    : m_path(const_cast<ZString*>(path)), m_manager(manager) {}

ZDirectoryEnumeratorPosix::~ZDirectoryEnumeratorPosix() {
    if (m_native) {
        if (m_native->directory)
            closedir(m_native->directory);
        delete m_native;
    }
}

ZResult ZDirectoryEnumeratorPosix::open(ZFileManager* manager, const ZString* path,
                                        ZRef<ZDirectoryEnumeratorPosix>& out) {
    const char* native = ZFileSystemPath(path);
    if (!native)
        return kZErrInvalidArguments;
    ZRef<ZDirectoryEnumeratorPosix> enumerator(new ZDirectoryEnumeratorPosix(manager, path));
    enumerator->m_native = new Native;
    enumerator->m_native->directory = opendir(native);
    if (!enumerator->m_native->directory)
        return ZResultFromErrno(errno);
    out = enumerator;
    return kZOK;
}

void* ZDirectoryEnumeratorPosix::conformsTo(ZClassName name) {
    return ZConformsToChain<ZDirectoryEnumeratorPosix, ZDirectoryEnumerator>(this, name);
}

ZRef<ZObject> ZDirectoryEnumeratorPosix::nextObject() {
    m_name = nullptr;
    m_attributes = nullptr;
    m_nativeName.clear();
    m_nativeType = DT_UNKNOWN;
    DIR* directory = m_native ? m_native->directory : nullptr;
    while (directory) {
        errno = 0;
        struct dirent* entry = readdir(directory);
        if (!entry) {
            if (errno != 0)
                ZLog("ZDirectoryEnumeratorPosix", this, kZLogDebug, "error on FindNextFileW");
            // Done: the descriptor goes back now rather than with the object.
            closedir(directory);
            m_native->directory = nullptr;
            return nullptr;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        // A name that is not UTF-8 cannot be answered as a string; skip it.
        ZRef<ZString> text = ZString::stringWithUTF8String(name);
        if (!text)
            continue;
        m_name = text;
        m_nativeName = name;
        m_nativeType = entry->d_type;
        return text;
    }
    return nullptr;
}

uint64_t ZDirectoryEnumeratorPosix::fileSize() {
    if (!m_name || !m_native || !m_native->directory)
        return 0;
    struct stat info;
    if (fstatat(dirfd(m_native->directory), m_nativeName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    return static_cast<uint64_t>(info.st_size);
}

ZRef<ZString> ZDirectoryEnumeratorPosix::fileType() {
    if (!m_name || !m_native || !m_native->directory)
        return nullptr;
    int fd = dirfd(m_native->directory);
    unsigned char type = m_nativeType;
    struct stat info;
    if (type == DT_UNKNOWN && fstatat(fd, m_nativeName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        type = static_cast<unsigned char>(IFTODT(info.st_mode));
    if (type == DT_LNK) {
        if (fstatat(fd, m_nativeName.c_str(), &info, 0) == 0 && S_ISDIR(info.st_mode))
            return kZFileManagerFileTypeDirectory();
        return kZFileManagerFileTypeSymbolicLink();
    }
    // Sockets, devices and FIFOs keep their own types; an entry whose type
    // stays unknown reads as regular.
    return ZFileManagerFileTypeOfMode(type == DT_UNKNOWN ? static_cast<uint32_t>(S_IFREG) : DTTOIF(type));
}

ZRef<ZDictionary> ZDirectoryEnumeratorPosix::fileAttributes() {
    if (!m_name || !m_manager)
        return nullptr;
    if (!m_attributes) {
        ZRef<ZString> path = m_path->stringByAppendingPathComponent(m_name.get());
        m_attributes = m_manager->attributesOfItemAtPath(path.get(), nullptr);
    }
    return m_attributes;
}
