#include "Engine/TLP/File/TLPFileServerSession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Files/ZFileManager.h"
#include "ArborFoundation/Files/ZScopedDescriptor.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Engine/TLP/File/TLPFileBeneath.h"
#include "Engine/TLP/File/TLPFileServerShare.h"

Z_DEFINE_CLASS_NAME(TLPFileServerSession);

namespace {

constexpr char kTag[] = "TLPFileServerSession";

void closeIfOpen(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

struct timespec timeOf(const ZDate* date) {
    struct timespec time = {0, UTIME_OMIT};
    if (!date)
        return time;
    const double seconds = date->timeIntervalSince1970();
    if (!std::isfinite(seconds) || std::fabs(seconds) > 9.2e18)
        return time;
    const double whole = std::floor(seconds);
    time.tv_sec = static_cast<time_t>(whole);
    time.tv_nsec = static_cast<long>((seconds - whole) * 1e9);
    if (time.tv_nsec > 999999999)
        time.tv_nsec = 999999999;
    return time;
}

}  // namespace

ZResult TLPFileServerSession::create(int64_t sessionID, TLPFileServerShare* share, const std::string& relative,
                                     ZString* destinationPath, ZRef<TLPFileServerSession>& out) {
    ZScopedDescriptor root(-1);
    Z_RETURN_IF_FAILED(TLPFileBeneath::openRoot(share->nativePath(), root));
    ZScopedDescriptor folder(-1);
    Z_RETURN_IF_FAILED(TLPFileBeneath::openAt(root.get(), relative, O_RDONLY | O_DIRECTORY, 0, folder));
    ZRef<TLPFileServerSession> session(new TLPFileServerSession);
    session->m_sessionID = sessionID;
    session->m_share.reset(share);
    session->m_root = root.release();
    session->m_folders.push_back(folder.release());
    session->m_relative = relative;
    session->m_destinationPath.reset(destinationPath);
    out = session;
    return kZOK;
}

TLPFileServerSession::~TLPFileServerSession() {
    ZLog("TLPFileServerSession", this, kZLogDebug, "destroy");
    closeIfOpen(m_openFile);
    closeIfOpen(m_openFileFolder);
    for (int& fd : m_folders)
        closeIfOpen(fd);
    closeIfOpen(m_root);
}

void* TLPFileServerSession::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPFileServerSession, ZObject>(this, name);
}

ZRef<ZString> TLPFileServerSession::currentFolderPath() const {
    std::string path = m_destinationPath && m_destinationPath->UTF8String() ? m_destinationPath->UTF8String() : "";
    for (const std::string& name : m_names)
        path += (path.empty() || path.back() != '/' ? "/" : "") + name;
    return ZString::stringWithUTF8String(path.c_str());
}

ZRef<ZString> TLPFileServerSession::pathInCurrentFolder(const std::string& name) const {
    ZRef<ZString> folder = currentFolderPath();
    std::string path = folder && folder->UTF8String() ? folder->UTF8String() : "";
    path += (path.empty() || path.back() != '/' ? "/" : "") + name;
    return ZString::stringWithUTF8String(path.c_str());
}

bool TLPFileServerSession::existsInCurrentFolder(const std::string& name) const {
    return TLPFileBeneath::existsAt(m_folders.back(), name);
}

ZResult TLPFileServerSession::applyAttributes(int fd, const std::string& name, const ZDictionary* attributes,
                                              bool isLink) {
    if (!attributes)
        return kZOK;
    ZResult result = kZOK;
    // The mode first: setting it changes no time.
    ZRef<ZNumber> permissions = attributes->objectForKeyOfClass<ZNumber>(kZFilePosixPermissions().get());
    if (permissions && !isLink) {
        // Only the permission bits: a viewer never sets set-id or sticky bits.
        if (fchmod(fd, static_cast<mode_t>(permissions->unsignedIntValue() & 0777)) != 0)
            result = ZResultFromErrno(errno);
    }
    ZRef<ZDate> modified = attributes->objectForKeyOfClass<ZDate>(kZFileManagerFileModificationDate().get());
    ZRef<ZDate> accessed = attributes->objectForKeyOfClass<ZDate>(kZFileManagerAccessDate().get());
    if (modified || accessed) {
        const struct timespec times[2] = {timeOf(accessed.get()), timeOf(modified.get())};
        const int done = isLink ? utimensat(m_folders.back(), name.c_str(), times, AT_SYMLINK_NOFOLLOW)
                                : futimens(fd, times);
        if (done != 0)
            result = ZResultFromErrno(errno);
    }
    for (ZRef<ZString> (*key)() : {&kZFileManagerFileCreationDate, &kZFileManagerAttributeModificationDate,
                                   &kZFileManagerBackupDate})
        if (attributes->objectForKey(key().get()))
            ZLog(kTag, this, kZLogDebug, "%s cannot be set here, skipped", key()->UTF8String());
    return result;
}

ZResult TLPFileServerSession::createFile(const std::string& name, int64_t size, const ZDictionary* attributes) {
    const int folder = m_folders.back();
    int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return ZCheckResult(ZResultFromErrno(errno));
    // The file before stays as it is.
    (void)closeOpenFile(/*remove=*/false);
    // Its times go on when it closes, so that its data does not move them.
    m_openFileAttributes.reset(const_cast<ZDictionary*>(attributes));
    m_openFile = fd;
    m_openFileName = name;
    m_openFileFolder = dup(folder);
    m_written = 0;
    m_announced = size;
    return kZOK;
}

ZResult TLPFileServerSession::createLink(const std::string& name, const ZString* target,
                                         const ZDictionary* attributes) {
    // A NUL would end the target early: another link than the one asked.
    for (uint64_t i = 0; target && i < target->length(); ++i)
        if (target->characterAtIndex(i) == 0)
            return ZCheckResult(kZErrInvalidArguments);
    const char* text = target ? target->UTF8String() : nullptr;
    if (!text || !*text)
        return ZCheckResult(kZErrInvalidArguments);
    // The target as the link will be followed: from the current folder, or
    // for an absolute one, from the share's folder when it lies in it. The
    // kernel walks it beneath the share's folder, links and ".." included.
    std::string fromRoot;
    if (text[0] == '/') {
        std::string rest;
        if (!m_share->admits(text, rest))
            return ZCheckResult(kZErrNoPermission);
        fromRoot = rest;
    } else {
        fromRoot = m_relative;
        for (const std::string& folder : m_names)
            fromRoot += (fromRoot.empty() ? "" : "/") + folder;
        fromRoot += (fromRoot.empty() ? "" : "/") + std::string(text);
    }
    ZScopedDescriptor resolved(-1);
    ZResult found = TLPFileBeneath::openAt(m_root, fromRoot, O_PATH, 0, resolved);
    // A target that is not there makes no link, as a dangling one would
    // point nowhere known.
    if (found.code() == kZErrFileNotFound)
        return ZCheckResult(kZErrFail);
    Z_RETURN_IF_FAILED(found);
    if (symlinkat(text, m_folders.back(), name.c_str()) != 0)
        return ZCheckResult(ZResultFromErrno(errno));
    ZResult applied = applyAttributes(-1, name, attributes, /*isLink=*/true);
    if (applied.failed())
        ZLog("TLPFileServer", this, kZLogDebug, "Failed to set symlink attribute %d", applied.code());
    return kZOK;
}

ZResult TLPFileServerSession::createFolder(const std::string& name, const ZDictionary* attributes) {
    const int parent = m_folders.back();
    if (mkdirat(parent, name.c_str(), 0777) != 0)
        return ZCheckResult(ZResultFromErrno(errno));
    int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return ZCheckResult(ZResultFromErrno(errno));
    // Its mode and times go on when it is left: what goes into it would
    // move its times, and a mode without write access would keep it out.
    m_folders.push_back(fd);
    m_names.push_back(name);
    m_folderAttributes.emplace_back(const_cast<ZDictionary*>(attributes));
    return kZOK;
}

ZResult TLPFileServerSession::writeData(const uint8_t* data, uint64_t length, bool& isComplete) {
    isComplete = false;
    uint64_t done = 0;
    while (done < length) {
        ssize_t n = write(m_openFile, data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ZCheckResult(ZResultFromErrno(errno));
        if (n == 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    m_written += static_cast<int64_t>(done);
    if (done < length)
        return ZCheckResult(kZErrIncomplete);
    if (m_written == m_announced) {
        isComplete = true;
        (void)closeOpenFile(/*remove=*/false);
    }
    return kZOK;
}

bool TLPFileServerSession::levelUp() {
    if (m_names.empty())
        return false;
    ZResult applied = applyAttributes(m_folders.back(), m_names.back(), m_folderAttributes.back().get(),
                                      /*isLink=*/false);
    if (applied.failed())
        ZLog("TLPFileServer", this, kZLogDebug, "Failed to set folder attribute %d", applied.code());
    m_folderAttributes.pop_back();
    closeIfOpen(m_folders.back());
    m_folders.pop_back();
    m_names.pop_back();
    return true;
}

void TLPFileServerSession::leaveAllFolders() {
    while (levelUp()) {
    }
}

ZRef<ZString> TLPFileServerSession::closeOpenFile(bool remove) {
    if (m_openFile < 0)
        return nullptr;
    ZRef<ZString> path = ZString::stringWithUTF8String(m_openFileName.c_str());
    if (!remove) {
        ZResult applied = applyAttributes(m_openFile, m_openFileName, m_openFileAttributes.get(), /*isLink=*/false);
        if (applied.failed())
            ZLog("TLPFileServer", this, kZLogDebug, "Failed to set file attribute %d", applied.code());
    }
    m_openFileAttributes = nullptr;
    closeIfOpen(m_openFile);
    // Removed by its name in the folder that holds it, never by a path
    // looked up again.
    if (remove && unlinkat(m_openFileFolder, m_openFileName.c_str(), 0) != 0)
        ZLog(kTag, this, kZLogDebug, "removing %s failed, errno %d", m_openFileName.c_str(), errno);
    closeIfOpen(m_openFileFolder);
    m_openFileName.clear();
    return path;
}
