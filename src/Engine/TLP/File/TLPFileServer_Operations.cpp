// TLPFileServer: the request handlers for files and folders. Every failure
// of the file system or the path check reaches the wire through
// TLPFTUtils::fileErrorFromSystemError; statuses that are file-channel codes
// already are sent as they are.
#include <chrono>
#include <cinttypes>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Files/ZFileHandle.h"
#include "ArborFoundation/Files/ZScopedDescriptor.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/File/TLPFTUtils.h"
#include "Engine/TLP/File/TLPFileBeneath.h"
#include "Engine/TLP/File/TLPFileProto.h"
#include "Engine/TLP/File/TLPFileServer.h"
#include "Engine/TLP/File/TLPFileServerDirEnum.h"
#include "Engine/TLP/File/TLPFileServerFileEntry.h"
#include "Engine/TLP/File/TLPFileServerShare.h"

namespace {

constexpr char kTag[] = "TLPFileServer";

const char* textOf(const ZString* text) {
    const char* utf8 = text ? text->UTF8String() : nullptr;
    return utf8 ? utf8 : "(null)";
}

// The share's folder joined with the relative path, as logs name it.
ZRef<ZString> fileSystemPath(const TLPFileServerShare& share, const std::string& relative) {
    const std::string root = textOf(share.nativePath());
    if (relative.empty())
        return ZRef<ZString>(share.nativePath());
    const char* separator = !root.empty() && root.back() == '/' ? "" : "/";
    return ZString::stringWithUTF8String((root + separator + relative).c_str());
}

int32_t wireStatus(ZResult result) { return TLPFTUtils::fileErrorFromSystemError(result); }

}  // namespace

void TLPFileServer::handleCapsRequest(Lock& lock, int64_t request) {
    TLPFileMessageServerCapsBody caps;
    caps.word = 1;
    caps.codes = {TLPFileMessageOpen,          TLPFileMessageRead,          TLPFileMessageWrite,
                  TLPFileMessageClose,         TLPFileMessageOpenDir,       TLPFileMessageReadDir,
                  TLPFileMessageCloseDir,      TLPFileMessageCreateDir,     TLPFileMessageDelete,
                  TLPFileMessageMove,          TLPFileMessageGetShares,     TLPFileMessageStartReceive,
                  TLPFileMessageStartSend,     TLPFileMessageSessionCancel, TLPFileMessageSessionFinish,
                  TLPFileMessageSessionStats,  TLPFileMessageCreateItem,    TLPFileMessageFileData,
                  TLPFileMessageLevelUp};
    // Paths travel with "/", yet viewers expect this separator here.
    caps.hasSeparator = true;
    caps.separator = kAdvertisedSeparator;
    sendFileMessage(lock, request, caps);
}

void TLPFileServer::handleClientStatus(int64_t request, int32_t status, ZString* text, ZString* path) {
    ZLog(kTag, this, kZLogDebug, "client reporting status %d for session %lld (%s) path %s", status,
         static_cast<long long>(request), textOf(text), textOf(path));
    // The viewer gave the session up: it ends as a cancel would end it.
    (void)cancelSessionLocked(request);  // nothing to end is no failure here
}

void TLPFileServer::handleOpen(Lock& lock, int64_t request, ZString* path, uint8_t mode, uint8_t access) {
    TLPFileMessageOpenReplyBody reply;
    ZRef<TLPFileServerShare> share;
    std::string relative;
    ZScopedDescriptor root(-1);
    ZScopedDescriptor fd(-1);
    ZResult result = kZOK;
    // Neither reading nor writing, or a write mode beyond 4: no file.
    if ((access != 1 && access != 2) || (access == 2 && (mode & 7) > 4))
        result = ZCheckResult(kZErrInvalidArguments);
    if (result.ok() && m_nextFile == INT32_MAX)
        result = ZCheckResult(kZErrFail);  // every handle number has been given out
    if (result.ok())
        result = checkPathLocked(path, /*needsWrite=*/access == 2, share, relative);
    if (result.ok())
        result = TLPFileBeneath::openRoot(share->nativePath(), root);
    if (result.ok())
        result = TLPFileBeneath::openRegularFile(root.get(), relative, access, mode, fd);
    ZRef<ZFileHandle> file;
    if (result.ok()) {
        file = ZFileHandle::fileHandleWithNativeHandle(fd.get(), /*owns=*/true);
        if (file)
            (void)fd.release();  // the handle owns it now
        else
            result = ZCheckResult(kZErrFail);
    }
    if (result.ok()) {
        const int64_t size = file->seekToEndOfFile();
        result = size < 0 ? ZResult(kZErrFail) : file->seekToFileOffset(0);
        reply.size = size;
    }
    if (result.failed()) {
        ZLog(kTag, this, kZLogDebug, "file open %s fail", textOf(path));
        reply.status = wireStatus(result);
        reply.size = 0;
        sendFileMessage(lock, request, reply);
        return;
    }
    const int32_t handle = m_nextFile++;
    m_files[handle] = TLPFileServerFileEntry::create(path, file.get(), share.get());
    reply.handle = handle;
    ZLog(kTag, this, kZLogDebug, "file open %s OK", textOf(path));
    sendFileMessage(lock, request, reply);
}

void TLPFileServer::handleRead(Lock& lock, int64_t request, int32_t handle, uint64_t offset, uint64_t length) {
    TLPFileMessageReadReplyBody reply;
    auto found = m_files.find(handle);
    if (found == m_files.end()) {
        reply.status = TLPFileErrorFailure;
        sendFileMessage(lock, request, reply);
        return;
    }
    ZRef<TLPFileServerFileEntry> entry = found->second;
    // The low 32 bits are the length asked for; no reply carries more than
    // kMaxReadLength.
    const uint32_t asked = static_cast<uint32_t>(length);
    std::vector<uint8_t> buffer(asked < kMaxReadLength ? asked : kMaxReadLength);
    uint64_t count = 0;
    ZResult result = entry->file()->seekToFileOffset(static_cast<int64_t>(offset));
    if (result.ok())
        result = entry->file()->read(buffer.data(), static_cast<int32_t>(buffer.size()), &count);
    if (result.failed()) {
        ZLog(kTag, this, kZLogDebug, "file read %s", result.code() == kZErrEOF ? "eof" : "fail");
        reply.status = wireStatus(result);
        sendFileMessage(lock, request, reply);
        return;
    }
    ZLog(kTag, this, kZLogDebug, "file read %d OK", static_cast<int>(count));
    reply.data = buffer.data();
    reply.length = count;
    sendFileMessage(lock, request, reply);
}

void TLPFileServer::handleWrite(Lock& lock, int64_t request, int32_t handle, uint64_t offset, const uint8_t* data,
                                uint64_t length) {
    TLPFileMessageWriteReplyBody reply;
    auto found = m_files.find(handle);
    if (found == m_files.end()) {
        reply.status = TLPFileErrorFailure;
        sendFileMessage(lock, request, reply);
        return;
    }
    ZRef<TLPFileServerFileEntry> entry = found->second;
    ZResult result = entry->file()->seekToFileOffset(static_cast<int64_t>(offset));
    if (result.ok())
        result = entry->file()->write(data, length, &reply.written);
    reply.status = wireStatus(result);
    sendFileMessage(lock, request, reply);
}

void TLPFileServer::handleClose(Lock& lock, int64_t request, int32_t handle) {
    if (m_files.erase(handle) == 0) {
        ZLog(kTag, this, kZLogDebug, "file %d close failed", handle);
        sendStatus(lock, request, TLPFileErrorNoSuchHandle, nullptr);
        return;
    }
    ZLog(kTag, this, kZLogDebug, "file %d closed", handle);
    sendStatus(lock, request, TLPFileErrorNone, nullptr);
}

void TLPFileServer::handleCloseDir(Lock& lock, int64_t request, int32_t handle) {
    if (m_folders.erase(handle) == 0) {
        ZLog(kTag, this, kZLogDebug, "dir %d close failed", handle);
        sendStatus(lock, request, TLPFileErrorNoSuchHandle, nullptr);
        return;
    }
    ZLog(kTag, this, kZLogDebug, "dir %d closed", handle);
    sendStatus(lock, request, TLPFileErrorNone, nullptr);
}

void TLPFileServer::handleOpenDir(Lock& lock, int64_t request, ZString* path) {
    ZRef<TLPFileServerShare> share;
    std::string relative;
    ZRef<TLPFileServerDirEnum> folder;
    ZResult result = checkPathLocked(path, /*needsWrite=*/false, share, relative);
    if (result.failed())
        ZLog(kTag, this, kZLogDebug, "opendir check path %s failed", textOf(path));
    if (result.ok() && m_nextFolder == INT32_MAX)
        result = ZCheckResult(kZErrFail);  // every handle number has been given out
    ZScopedDescriptor root(-1);
    if (result.ok())
        result = TLPFileBeneath::openRoot(share->nativePath(), root);
    if (result.ok())
        result = TLPFileServerDirEnum::open(root.release(), relative, fileSystemPath(*share, relative).get(), folder);
    int32_t handle = 0;
    if (result.ok()) {
        handle = m_nextFolder++;
        m_folders[handle] = folder;
        ZLog(kTag, this, kZLogDebug, "Opendir %s ok, handle %d", textOf(path), handle);
    } else {
        ZLog(kTag, this, kZLogDebug, "Opendir %s fail, err %d", textOf(path), result.code());
    }
    ZRef<ZWriteByteBuffer> message = ZWriteByteBuffer::create();
    if (TLPWriteByte(*message, TLPFileMessageOpenDirReply).failed() || message->writeVarint(request).failed() ||
        TLPWriteInt32(*message, wireStatus(result)).failed() || TLPWriteInt32(*message, handle).failed())
        return;  // memory is short: no reply, as on a lost link
    sendRawFileMessage(lock, *message);
}

void TLPFileServer::handleReadDir(Lock& lock, int64_t request, int32_t handle, uint32_t maximum) {
    const auto started = std::chrono::steady_clock::now();
    ZRef<ZWriteByteBuffer> entries = ZWriteByteBuffer::create();
    ZRef<ZWriteByteBuffer> scratch = ZWriteByteBuffer::create();
    int32_t status = TLPFileErrorEnd;
    int32_t count = 0;
    auto found = m_folders.find(handle);
    if (found == m_folders.end()) {
        // No enumerator is touched for a handle that is not open.
        status = TLPFileErrorNoSuchHandle;
        ZLog(kTag, this, kZLogDebug, "Readdir %d unknown handle", handle);
    } else {
        ZRef<TLPFileServerDirEnum> folder = found->second;
        TLPFileDirEntry entry;
        // Each entry goes through the scratch buffer to learn its length.
        while (static_cast<uint32_t>(count) < maximum && count < INT32_MAX && folder->next(entry)) {
            scratch = ZWriteByteBuffer::create();
            if (entry.encode(*scratch).failed() || TLPWriteRecord(*entries, *scratch).failed())
                return;  // memory is short: no reply, as on a lost link
            ++count;
        }
        if (count > 0) {
            status = TLPFileErrorNone;
            ZLog(kTag, this, kZLogDebug, "Readdir %d ok, entries %d", handle, count);
        } else {
            ZLog(kTag, this, kZLogDebug, "Readdir %d eof", handle);
        }
    }
    ZRef<ZWriteByteBuffer> message = ZWriteByteBuffer::create();
    if (TLPWriteByte(*message, TLPFileMessageReadDirReply).failed() || message->writeVarint(request).failed() ||
        TLPWriteInt32(*message, status).failed() || TLPWriteInt32(*message, count).failed() ||
        message->write(entries->bytes(), entries->length()).failed())
        return;  // memory is short: no reply, as on a lost link
    sendRawFileMessage(lock, *message);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ZLog(kTag, this, kZLogDebug, "readdir time %d",
         static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
}

void TLPFileServer::handleCreateDir(Lock& lock, int64_t request, ZString* path, bool withIntermediates) {
    ZRef<TLPFileServerShare> share;
    std::string relative;
    ZResult result = checkPathLocked(path, /*needsWrite=*/true, share, relative);
    if (result.failed())
        ZLog(kTag, this, kZLogDebug, "createdir check path %s failed", textOf(path));
    ZScopedDescriptor root(-1);
    if (result.ok())
        result = TLPFileBeneath::openRoot(share->nativePath(), root);
    if (result.ok())
        result = TLPFileBeneath::createFolder(root.get(), relative, withIntermediates);
    if (result.ok() && share->owner()) {
        ZScopedDescriptor parent(-1);
        std::string leaf;
        result = TLPFileBeneath::openParent(root.get(), relative, parent, leaf);
        if (result.ok())
            result = TLPFileBeneath::setOwnerAt(parent.get(), leaf, share->owner());
        if (result.failed())
            ZLog(kTag, this, kZLogDebug, "failed to set directory owner, err %d", result.code());
    }
    sendStatus(lock, request, wireStatus(result), path);
}

void TLPFileServer::handleDelete(Lock& lock, int64_t request, ZString* path) {
    ZLog(kTag, this, kZLogDebug, "delete %s", textOf(path));
    ZRef<TLPFileServerShare> share;
    std::string relative;
    ZScopedDescriptor root(-1);
    ZScopedDescriptor parent(-1);
    std::string leaf;
    ZResult result = checkPathLocked(path, /*needsWrite=*/true, share, relative);
    if (result.ok())
        result = TLPFileBeneath::openRoot(share->nativePath(), root);
    if (result.ok())
        result = TLPFileBeneath::openParent(root.get(), relative, parent, leaf);
    if (result.ok())
        result = TLPFileBeneath::removeAt(parent.get(), leaf);
    if (result.failed())
        ZLog(kTag, this, kZLogDebug, "delete failed with %d", result.code());
    sendStatus(lock, request, wireStatus(result), path);
}

void TLPFileServer::handleMove(Lock& lock, int64_t request, ZString* source, ZString* destination) {
    ZRef<TLPFileServerShare> sourceShare;
    ZRef<TLPFileServerShare> destinationShare;
    std::string sourceRelative;
    std::string destinationRelative;
    // A move takes the item out of the source's share too: both ends change
    // what their share holds, so both must be writable.
    ZResult result = checkPathLocked(source, /*needsWrite=*/true, sourceShare, sourceRelative);
    if (result.ok())
        result = checkPathLocked(destination, /*needsWrite=*/true, destinationShare, destinationRelative);
    ZScopedDescriptor sourceRoot(-1);
    ZScopedDescriptor destinationRoot(-1);
    ZScopedDescriptor sourceParent(-1);
    ZScopedDescriptor destinationParent(-1);
    std::string sourceLeaf;
    std::string destinationLeaf;
    if (result.ok())
        result = TLPFileBeneath::openRoot(sourceShare->nativePath(), sourceRoot);
    if (result.ok())
        result = TLPFileBeneath::openRoot(destinationShare->nativePath(), destinationRoot);
    if (result.ok())
        result = TLPFileBeneath::openParent(sourceRoot.get(), sourceRelative, sourceParent, sourceLeaf);
    if (result.ok())
        result = TLPFileBeneath::openParent(destinationRoot.get(), destinationRelative, destinationParent,
                                            destinationLeaf);
    bool destinationExists = false;
    if (result.ok() && TLPFileBeneath::existsAt(destinationParent.get(), destinationLeaf)) {
        ZLog(kTag, this, kZLogDebug, "move: file %s exits", textOf(destination));
        destinationExists = true;
        result = ZCheckResult(kZErrFileExists);
    }
    if (result.ok()) {
        result = TLPFileBeneath::moveAt(sourceParent.get(), sourceLeaf, destinationParent.get(), destinationLeaf);
        // Created between the check and the move: the move refused it.
        destinationExists = result.code() == kZErrFileExists;
    }
    if (result.ok() && destinationShare->owner()) {
        result = TLPFileBeneath::setOwnerAt(destinationParent.get(), destinationLeaf, destinationShare->owner());
        if (result.failed())
            ZLog(kTag, this, kZLogDebug, "failed to set file owner after move, err %d", result.code());
    }
    ZString* path = result.ok() ? nullptr : destinationExists ? destination : source;
    sendStatus(lock, request, wireStatus(result), path);
}

void TLPFileServer::handleGetShares(Lock& lock, int64_t request) {
    ZResult result = loadSharesLocked();
    if (result.failed()) {
        sendStatus(lock, request, wireStatus(result), nullptr);
        return;
    }
    TLPFileMessageSharesBody body;
    for (uint64_t i = 0; i < m_shares->count(); ++i) {
        TLPFileServerShare* share = ZConformsTo<TLPFileServerShare>(m_shares->objectAtIndexUnretained(i));
        if (!share)
            continue;
        TLPFileShareRecord record;
        record.name.reset(share->name());
        record.path.reset(share->path());
        record.flags = share->flags();
        record.nativePath.reset(share->nativePath());
        body.shares.push_back(std::move(record));
    }
    sendFileMessage(lock, request, body);
}

void TLPFileServer::handleUnknownMessage(Lock& lock, int64_t request, int32_t code) {
    ZLog(kTag, this, kZLogDebug, "unknown file message %d!", code);
    sendStatus(lock, request, TLPFileErrorUnsupported, nullptr);
}
