#include "Engine/TLP/File/TLPFileServerDirEnum.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ArborFoundation/Files/ZScopedDescriptor.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/File/TLPFileBeneath.h"
#include "Engine/TLP/File/TLPFileProto.h"

Z_DEFINE_CLASS_NAME(TLPFileServerDirEnum);

struct TLPFileServerDirEnum::Native {
    int root = -1;            // the share's folder (O_PATH)
    DIR* folder = nullptr;    // the listed folder; null once the end was read
};

namespace {

TLPFileType typeOfMode(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFDIR: return TLPFileTypeDirectory;
    case S_IFREG: return TLPFileTypeRegular;
    case S_IFLNK: return TLPFileTypeSymbolicLink;
    case S_IFSOCK: return TLPFileTypeSocket;
    case S_IFCHR: return TLPFileTypeCharacterSpecial;
    case S_IFBLK: return TLPFileTypeBlockSpecial;
    case S_IFIFO: return TLPFileTypeFIFO;
    default: return TLPFileTypeUnknown;
    }
}

}  // namespace

ZResult TLPFileServerDirEnum::open(int root, const std::string& relative, ZString* path,
                                   ZRef<TLPFileServerDirEnum>& out) {
    ZScopedDescriptor rootFD(root);
    ZScopedDescriptor folderFD(-1);
    Z_RETURN_IF_FAILED(TLPFileBeneath::openAt(rootFD.get(), relative, O_RDONLY | O_DIRECTORY, 0, folderFD));
    DIR* folder = fdopendir(folderFD.get());
    if (!folder)
        return ZCheckResult(ZResultFromErrno(errno));
    (void)folderFD.release();  // the listing owns it now
    ZRef<TLPFileServerDirEnum> enumerator(new TLPFileServerDirEnum);
    enumerator->m_native = new Native;
    enumerator->m_native->root = rootFD.release();
    enumerator->m_native->folder = folder;
    enumerator->m_relative = relative;
    enumerator->m_path.reset(path);
    out = enumerator;
    return kZOK;
}

TLPFileServerDirEnum::~TLPFileServerDirEnum() {
    if (!m_native)
        return;
    if (m_native->folder)
        closedir(m_native->folder);
    if (m_native->root >= 0)
        close(m_native->root);
    delete m_native;
}

void* TLPFileServerDirEnum::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPFileServerDirEnum, ZObject>(this, name);
}

bool TLPFileServerDirEnum::next(TLPFileDirEntry& entry) {
    DIR* folder = m_native ? m_native->folder : nullptr;
    while (folder) {
        errno = 0;
        struct dirent* item = readdir(folder);
        if (!item) {
            if (errno != 0)
                ZLog("TLPFileServerDirEnum", this, kZLogDebug, "listing failed, errno %d", errno);
            // Done: the descriptor goes back now rather than at close.
            closedir(folder);
            m_native->folder = nullptr;
            return false;
        }
        const char* name = item->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        ZRef<ZString> text = ZString::stringWithUTF8String(name);
        if (!text)
            continue;
        const int fd = dirfd(folder);
        struct stat info;
        bool hasInfo = false;
        mode_t mode = DTTOIF(item->d_type);
        // The size needs the item's own status; so does a file system that
        // does not say the type in its listing.
        if (item->d_type == DT_UNKNOWN || item->d_type == DT_REG) {
            hasInfo = fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
            mode = hasInfo ? info.st_mode : (item->d_type == DT_REG ? S_IFREG : 0);
        }
        entry = TLPFileDirEntry();
        entry.type = typeOfMode(mode);
        entry.name = text;
        if (entry.type == TLPFileTypeRegular) {
            entry.flags |= TLPFileDirEntry::kHasSize;
            entry.size = hasInfo ? static_cast<int64_t>(info.st_size) : 0;
        }
        if (name[0] == '.')
            entry.flags |= TLPFileDirEntry::kIsHidden;
        if (entry.type == TLPFileTypeSymbolicLink) {
            // The target counts only when it resolves within the share.
            ZScopedDescriptor target(-1);
            const std::string relative = m_relative.empty() ? std::string(name) : m_relative + "/" + name;
            if (TLPFileBeneath::openAt(m_native->root, relative, O_PATH, 0, target).ok() &&
                fstat(target.get(), &info) == 0) {
                entry.flags |= TLPFileDirEntry::kHasLinkTargetType;
                entry.linkTargetType = typeOfMode(info.st_mode);
            }
        }
        return true;
    }
    return false;
}
