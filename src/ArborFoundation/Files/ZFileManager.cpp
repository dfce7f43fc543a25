#include "ArborFoundation/Files/ZFileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Errors/ZError.h"
#include "ArborFoundation/Files/ZDirectoryEnumerator.h"
#include "ArborFoundation/Files/ZFileHandle.h"
#include "ArborFoundation/Files/ZFileSystemPath.h"
#include "ArborFoundation/Files/ZScopedDescriptor.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZFileManager);
Z_DEFINE_CLASS_NAME(MFileManagerDriveInfo);
Z_DEFINE_CLASS_NAME(MFileManagerValues);

ZRef<ZString> kZFileManagerFileType() { return ZString::constant("kZFileManagerFileType"); }
ZRef<ZString> kZFileManagerFileSize() { return ZString::constant("kZFileManagerFileSize"); }
ZRef<ZString> kZFileManagerFileCreationDate() { return ZString::constant("kZFileManagerFileCreationDate"); }
ZRef<ZString> kZFileManagerFileModificationDate() { return ZString::constant("kZFileManagerFileModificationDate"); }
ZRef<ZString> kZFileManagerHidden() { return ZString::constant("kZFileManagerHidden"); }
ZRef<ZString> kZFileOwnerAccountName() { return ZString::constant("kZFileOwnerAccountName"); }
ZRef<ZString> kZFileManagerFileTypeSymbolicLink() { return ZString::constant("kZFileManagerFileTypeSymbolicLink"); }
ZRef<ZString> kZFileManagerFileTypeDirectory() { return ZString::constant("kZFileManagerFileTypeDirectory"); }
ZRef<ZString> kZFileManagerFileTypeRegular() { return ZString::constant("kZFileManagerFileTypeRegular"); }
ZRef<ZString> kZFileManagerFileTypeSocket() { return ZString::constant("kZFileManagerFileTypeSocket"); }
ZRef<ZString> kZFileManagerFileTypeCharacterSpecial() {
    return ZString::constant("kZFileManagerFileTypeCharacterSpecial");
}
ZRef<ZString> kZFileManagerFileTypeBlockSpecial() { return ZString::constant("kZFileManagerFileTypeBlockSpecial"); }
ZRef<ZString> kZFileManagerFileTypeFIFO() { return ZString::constant("kZFileManagerFileTypeFIFO"); }
ZRef<ZString> kZFileManagerAttributeModificationDate() {
    return ZString::constant("kZFileManagerAttributeModificationDate");
}
ZRef<ZString> kZFileManagerAccessDate() { return ZString::constant("kZFileManagerAccessDate"); }
ZRef<ZString> kZFileManagerBackupDate() { return ZString::constant("kZFileManagerBackupDate"); }
ZRef<ZString> kZFilePosixPermissions() { return ZString::constant("kZFilePosixPermissions"); }
ZRef<ZString> kZDrivePath() { return ZString::constant("kZDrivePath"); }
ZRef<ZString> kZDriveName() { return ZString::constant("kZDriveName"); }
ZRef<ZString> kZDriveIsReadCapable() { return ZString::constant("kZDriveIsReadCapable"); }
ZRef<ZString> kZDriveIsWriteCapable() { return ZString::constant("kZDriveIsWriteCapable"); }

ZRef<ZString> ZFileManagerFileTypeOfMode(uint32_t mode) {
    if (S_ISDIR(mode))
        return kZFileManagerFileTypeDirectory();
    if (S_ISLNK(mode))
        return kZFileManagerFileTypeSymbolicLink();
    if (S_ISSOCK(mode))
        return kZFileManagerFileTypeSocket();
    if (S_ISCHR(mode))
        return kZFileManagerFileTypeCharacterSpecial();
    if (S_ISBLK(mode))
        return kZFileManagerFileTypeBlockSpecial();
    if (S_ISFIFO(mode))
        return kZFileManagerFileTypeFIFO();
    return kZFileManagerFileTypeRegular();
}

namespace {

// Files of this size or more are not read whole.
constexpr uint64_t kMaximumContentsSize = 0x7FFFFFFF;

}  // namespace

ZRef<ZFileManager> ZFileManager::defaultManager() { return ZSharedInstance<ZFileManager>(); }

void* ZFileManager::conformsTo(ZClassName name) { return ZConformsToChain<ZFileManager, ZObject>(this, name); }

ZRef<ZData> ZFileManager::contentsAtPath(const ZString* path) {
    const char* native = ZFileSystemPath(path);
    if (!native)
        return nullptr;
    // Not blocking: opening a FIFO without a writer would wait for one.
    ZScopedDescriptor fd(open(native, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return nullptr;
    struct stat info;
    if (fstat(fd.get(), &info) != 0 || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || S_ISDIR(info.st_mode))
        return nullptr;
    off_t end = lseek(fd.get(), 0, SEEK_END);
    // Also catches the -1 of a failed seek.
    if (static_cast<uint64_t>(end) >= kMaximumContentsSize)
        return nullptr;
    size_t size = static_cast<size_t>(end);
    ZRef<ZMutableData> data = ZMutableData::dataWithLength(size);
    if (!data)
        return nullptr;
    if (size == 0)
        return data;
    if (lseek(fd.get(), 0, SEEK_SET) != 0)
        return nullptr;
    auto* bytes = static_cast<uint8_t*>(data->mutableBytes());
    size_t filled = 0;
    while (filled < size) {
        ssize_t n = read(fd.get(), bytes + filled, size - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return nullptr;
        if (n == 0)
            break;
        filled += static_cast<size_t>(n);
    }
    // A file that shrank while it was read gives what it still held.
    if (filled == 0)
        return nullptr;
    if (filled < size && data->setLength(filled).failed())
        return nullptr;
    return data;
}

ZResult ZFileManager::createFileAtPath(const ZString* path, const ZData* data) {
    // Checked before the open, which would truncate the file.
    if (!data)
        return kZErrFail;
    const char* native = ZFileSystemPath(path);
    if (!native)
        return kZErrFail;
    ZScopedDescriptor fd(open(native, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return kZErrFail;
    const auto* bytes = static_cast<const uint8_t*>(data->bytes());
    size_t length = data->length();
    size_t written = 0;
    while (written < length) {
        ssize_t n = write(fd.get(), bytes + written, length - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ZResultFromErrno(errno);
        if (n == 0)
            return kZErrFail;
        written += static_cast<size_t>(n);
    }
    // A failing close can report a write the disk refused late.
    if (int err = fd.closeNow())
        return ZResultFromErrno(err);
    return kZOK;
}

ZResult ZFileManager::createDirectoryAtPath(const ZString*, bool) { return kZErrFail; }

bool ZFileManager::fileExistsAtPathWithOption(const ZString*, bool, bool*) { return false; }

bool ZFileManager::fileExistsAtPath(const ZString* path, bool* isDirectory) {
    return fileExistsAtPathWithOption(path, /*option=*/true, isDirectory);
}

bool ZFileManager::isSymbolicLinkAtPath(const ZString*) { return false; }

ZRef<ZDictionary> ZFileManager::attributesOfItemAtPath(const ZString*, ZRef<ZError>*) { return nullptr; }

ZResult ZFileManager::setAttributes(const ZDictionary*, const ZString*) { return kZErrFail; }

ZResult ZFileManager::removeItemAtPath(const ZString*) { return kZErrFail; }

ZRef<ZArray> ZFileManager::contentsOfDirectoryAtPath(const ZString*, ZRef<ZError>*) { return nullptr; }

ZResult ZFileManager::openEnumeratorAtPath(const ZString*, ZRef<ZDirectoryEnumerator>&) { return kZErrFail; }

ZRef<ZDirectoryEnumerator> ZFileManager::enumeratorAtPath(const ZString* path) {
    ZRef<ZDirectoryEnumerator> enumerator;
    if (openEnumeratorAtPath(path, enumerator).failed())
        return nullptr;
    return enumerator;
}

ZResult ZFileManager::copyItemAtPath(const ZString*, const ZString*) { return kZErrFail; }

ZResult ZFileManager::moveItemAtPath(const ZString*, const ZString*) { return kZErrFail; }

ZResult ZFileManager::createSymbolicLinkAtPath(const ZString*, const ZString*) { return kZErrFail; }

ZResult ZFileManager::destinationOfSymbolicLinkAtPath(const ZString*, ZRef<ZString>&) { return kZErrNotImplemented; }

ZResult ZFileManager::reservedOperation1() { return kZErrFail; }

ZResult ZFileManager::openFileForReading(const ZString* path, ZRef<ZFileHandle>& handle) {
    return ZFileHandle::openForReading(path, handle);
}

ZResult ZFileManager::openFileForWriting(const ZString* path, ZRef<ZFileHandle>& handle) {
    return ZFileHandle::openForWriting(path, handle);
}

ZResult ZFileManager::openFileForAppending(const ZString* path, ZRef<ZFileHandle>& handle) {
    return ZFileHandle::openForAppending(path, handle);
}

ZResult ZFileManager::reservedOperation2() { return kZErrFail; }
ZResult ZFileManager::reservedOperation3() { return kZErrFail; }
ZResult ZFileManager::reservedOperation4() { return kZErrFail; }
ZResult ZFileManager::reservedOperation5() { return kZErrFail; }
