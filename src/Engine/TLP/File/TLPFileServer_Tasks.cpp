// TLPFileServer: the task queue and its worker threads, the icon task and
// the path statistics task. A worker holds the module lock except while a
// task walks a tree or a reply is written.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Files/ZFileManager.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Files/ZScopedDescriptor.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/System/ZFileIconExtractor.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/File/TLPFTUtils.h"
#include "Engine/TLP/File/TLPFileBeneath.h"
#include "Engine/TLP/File/TLPFileProto.h"
#include "Engine/TLP/File/TLPFileServer.h"
#include "Engine/TLP/File/TLPFileServerPathStatsTask.h"
#include "Engine/TLP/File/TLPFileServerShare.h"
#include "Engine/TLP/File/TLPFileServerTask.h"

namespace {

constexpr char kTag[] = "TLPFileServer";

const char* textOf(const ZString* text) {
    const char* utf8 = text ? text->UTF8String() : nullptr;
    return utf8 ? utf8 : "(null)";
}

// The share's folder joined with the relative path.
ZRef<ZString> fileSystemPath(const TLPFileServerShare& share, const std::string& relative) {
    const std::string root = textOf(share.nativePath());
    if (relative.empty())
        return ZRef<ZString>(share.nativePath());
    return ZString::stringWithUTF8String((root + (root.back() == '/' ? "" : "/") + relative).c_str());
}

}  // namespace

void TLPFileServer::queueTaskLocked(ZRef<TLPFileServerTask> task) {
    m_queue.push_back(std::move(task));
    startWorkerIfNeededLocked();
}

void TLPFileServer::startWorkerIfNeededLocked() {
    // Workers busy with a task take no other: only idle ones count against
    // the queue, or queued tasks would wait behind long ones while the
    // pool is below its size.
    const size_t idle = m_workers.size() - std::min(m_workers.size(), m_running.size());
    if (m_queue.size() <= idle || m_workers.size() >= kMaxWorkers)
        return;
    ZRef<ZThread> worker;
    // The selector keeps the module alive until the worker's body returns.
    if (ZThread::detachNewThread(worker, ZSelector::createWithMethod(this, &TLPFileServer::workerThread),
                                 "ThreadTask", /*registered=*/true)
            .failed()) {
        ZLog(kTag, this, kZLogWarn, "no worker thread");
        return;
    }
    m_workers.push_back(worker);
    if (worker->start().failed()) {
        ZLog(kTag, this, kZLogWarn, "worker thread did not start");
        m_workers.pop_back();
    }
}

void TLPFileServer::workerThread() {
    ZRef<ZThread> self = ZThread::currentThread();
    Lock lock(this->lock());
    while (!ZThread::isCurrentThreadCancelled()) {
        if (m_queue.empty()) {
            ZLog(kTag, this, kZLogDebug, "No more tasks, exiting");
            break;
        }
        ZRef<TLPFileServerTask> task = m_queue.front();
        m_queue.pop_front();
        m_running.push_back(task);
        switch (task->kind()) {
        case TLPFileServerTask::Kind::icon: runIconTask(lock, *task); break;
        case TLPFileServerTask::Kind::pathStatistics:
            runPathStatsTask(lock, *static_cast<TLPFileServerPathStatsTask*>(task.get()));
            break;
        case TLPFileServerTask::Kind::send: runSessionSendTask(lock, *task); break;
        }
        m_running.erase(std::remove(m_running.begin(), m_running.end(), task), m_running.end());
    }
    m_workers.erase(std::remove(m_workers.begin(), m_workers.end(), self), m_workers.end());
}

void TLPFileServer::retireTaskLocked(TLPFileServerTask& task) {
    // A task's last reply is written with the lock released: it leaves the
    // running list first, so a cancel that crosses that reply finds nothing
    // and is answered "not found" rather than "cancelled".
    m_running.erase(std::remove_if(m_running.begin(), m_running.end(),
                                   [&](const ZRef<TLPFileServerTask>& running) { return running.get() == &task; }),
                    m_running.end());
}

ZRef<TLPFileServerTask> TLPFileServer::findTaskLocked(int64_t taskID) {
    for (const ZRef<TLPFileServerTask>& task : m_queue)
        if (task->taskID() == taskID)
            return task;
    for (const ZRef<TLPFileServerTask>& task : m_running)
        if (task->taskID() == taskID)
            return task;
    return nullptr;
}

void TLPFileServer::runIconTask(Lock& lock, TLPFileServerTask& task) {
    const int64_t request = task.taskID();
    ZRef<TLPFileServerShare> share;
    std::string relative;
    ZResult result = m_iconExtractor ? checkPathLocked(task.path(), /*needsWrite=*/false, share, relative)
                                     : ZResult(kZErrFail);
    // The item must lie within the share as resolved, links and all.
    ZScopedDescriptor root(-1);
    ZScopedDescriptor item(-1);
    if (result.ok())
        result = TLPFileBeneath::openRoot(share->nativePath(), root);
    if (result.ok())
        result = TLPFileBeneath::openAt(root.get(), relative, O_PATH, 0, item);
    if (result.failed()) {
        ZLog(kTag, this, kZLogDebug, "get icon %s fail", "NULL");
        retireTaskLocked(task);
        sendStatus(lock, request, TLPFTUtils::fileErrorFromSystemError(result), task.path());
        return;
    }
    bool isKnown = false;
    uint32_t number = 0;
    ZRef<ZData> image =
        m_iconExtractor->iconForApplicationWithIndex(fileSystemPath(*share, relative).get(), &isKnown, &number);
    const bool sendsImage = image && !isKnown;
    ZRef<ZWriteByteBuffer> message = ZWriteByteBuffer::create();
    if (TLPWriteByte(*message, TLPFileMessageIcon).failed() || message->writeVarint(request).failed() ||
        message->writeVarint(sendsImage ? 3 : 1).failed() || message->writeVarint(image ? number : 0).failed())
        return;  // memory is short: no reply, as on a lost link
    if (sendsImage && (message->writeVarint(static_cast<int64_t>(image->length())).failed() ||
                       message->write(image->bytes(), image->length()).failed()))
        return;  // memory is short: no reply, as on a lost link
    retireTaskLocked(task);
    sendRawFileMessage(lock, *message);
}

void TLPFileServer::runPathStatsTask(Lock& lock, TLPFileServerPathStatsTask& task) {
    const int64_t request = task.taskID();
    ZRef<TLPFileServerShare> share;
    std::string relative;
    ZResult result = checkPathLocked(task.path(), /*needsWrite=*/false, share, relative);
    ZRef<TLPFileServer> self(this);
    task.setObserver([self](TLPFileServerPathStatsTask* reporting, const TLPFTUtilsStats& stats) {
        self->pathStatsProgress(reporting, stats);
    });
    TLPFTUtilsStats stats;
    ZRef<ZString> reached;
    if (result.ok()) {
        ZRef<ZMutableArray> paths = ZMutableArray::arrayWithObject(fileSystemPath(*share, relative).get());
        lock.unlock();
        result = paths ? TLPFTUtils::pathStatistics(paths.get(), stats, reached, &task) : ZResult(kZErrFail);
        lock.lock();
    }
    task.setDone();
    // A task cancelled meanwhile was answered by its cancel.
    if (task.isCancelled())
        return;
    retireTaskLocked(task);
    if (result.failed()) {
        sendStatus(lock, request, TLPFTUtils::fileErrorFromSystemError(result), reached.get());
        return;
    }
    TLPFileMessagePathStatsBody body;
    body.stats.bytes = static_cast<uint64_t>(stats.bytes);
    body.stats.files = static_cast<uint64_t>(stats.files);
    body.stats.folders = static_cast<uint64_t>(stats.folders);
    body.stats.links = static_cast<uint64_t>(stats.links);
    body.isFinal = true;
    sendFileMessage(lock, request, body);
}

void TLPFileServer::pathStatsProgress(TLPFileServerPathStatsTask* task, const TLPFTUtilsStats& stats) {
    Lock lock(this->lock());
    if (task->isDone() || task->isCancelled())
        return;
    TLPFileMessagePathStatsBody body;
    body.stats.bytes = static_cast<uint64_t>(stats.bytes);
    body.stats.files = static_cast<uint64_t>(stats.files);
    body.stats.folders = static_cast<uint64_t>(stats.folders);
    body.stats.links = static_cast<uint64_t>(stats.links);
    body.isFinal = false;
    sendFileMessage(lock, task->taskID(), body);
}

// --- Send sessions ---------------------------------------------------------------

namespace {

// The attributes a created item carries: modification and access times and
// the permission bits.
ZRef<ZDictionary> attributesOf(const struct stat& info) {
    ZRef<ZMutableDictionary> attributes = ZMutableDictionary::dictionary();
    if (!attributes)
        return nullptr;
    auto seconds = [](const struct timespec& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
    };
    ZRef<ZDate> modified = ZDate::dateWithTimeIntervalSince1970(seconds(info.st_mtim));
    ZRef<ZDate> accessed = ZDate::dateWithTimeIntervalSince1970(seconds(info.st_atim));
    ZRef<ZNumber> permissions = ZNumber::numberWithUnsignedInt(static_cast<uint32_t>(info.st_mode & 0777));
    if (modified)
        (void)attributes->setObjectForKey(modified.get(), kZFileManagerFileModificationDate().get());  // memory only
    if (accessed)
        (void)attributes->setObjectForKey(accessed.get(), kZFileManagerAccessDate().get());  // memory only
    if (permissions)
        (void)attributes->setObjectForKey(permissions.get(), kZFilePosixPermissions().get());  // memory only
    return attributes;
}

}  // namespace

void TLPFileServer::runSessionSendTask(Lock& lock, TLPFileServerTask& task) {
    const int64_t request = task.taskID();
    ZArray* paths = task.paths();
    struct Item {
        ZRef<TLPFileServerShare> share;
        std::string relative;
        ZRef<ZString> requestPath;
    };
    std::vector<Item> items;
    ZRef<ZMutableArray> fileSystemPaths = ZMutableArray::array();
    for (uint64_t i = 0; paths && fileSystemPaths && i < paths->count(); ++i) {
        Item item;
        item.requestPath.reset(ZConformsTo<ZString>(paths->objectAtIndexUnretained(i)));
        ZResult checked = checkPathLocked(item.requestPath.get(), /*needsWrite=*/false, item.share, item.relative);
        if (checked.failed()) {
            retireTaskLocked(task);
            sendStatus(lock, request, TLPFTUtils::fileErrorFromSystemError(checked), item.requestPath.get());
            return;
        }
        (void)fileSystemPaths->addObject(fileSystemPath(*item.share, item.relative).get());  // memory only
        items.push_back(std::move(item));
    }
    TLPFTUtilsStats stats;
    ZRef<ZString> reached;
    lock.unlock();
    ZResult result = TLPFTUtils::pathStatistics(fileSystemPaths.get(), stats, reached, &task);
    lock.lock();
    if (task.isCancelled())
        return;
    if (result.failed()) {
        ZLog(kTag, this, kZLogDebug, "stats accumulation failed");
        retireTaskLocked(task);
        sendStatus(lock, request, TLPFTUtils::fileErrorFromSystemError(result), reached.get());
        return;
    }
    TLPFileMessageSessionStatsBody totals;
    totals.stats.bytes = static_cast<uint64_t>(stats.bytes);
    totals.stats.files = static_cast<uint64_t>(stats.files);
    totals.stats.folders = static_cast<uint64_t>(stats.folders);
    totals.stats.links = static_cast<uint64_t>(stats.links);
    sendFileMessage(lock, request, totals);
    std::vector<uint8_t> buffer(kSendChunk);
    ZRef<ZString> lastPath;
    for (const Item& item : items) {
        ZScopedDescriptor root(-1);
        ZScopedDescriptor parent(-1);
        std::string leaf;
        result = TLPFileBeneath::openRoot(item.share->nativePath(), root);
        // The share's folder itself is listed from its own descriptor.
        if (result.ok() && item.relative.empty()) {
            result = TLPFileBeneath::openAt(root.get(), "", O_PATH | O_DIRECTORY, 0, parent);
            const std::string native = textOf(item.share->nativePath());
            leaf = ".";
            lastPath.reset(item.share->nativePath());
            if (result.ok())
                result = sendItemAt(lock, task, parent.get(), leaf,
                                    native.substr(native.find_last_of('/') + 1).empty()
                                        ? std::string("/")
                                        : native.substr(native.find_last_of('/') + 1),
                                    fileSystemPath(*item.share, item.relative).get(), buffer, lastPath);
        } else {
            if (result.ok())
                result = TLPFileBeneath::openParent(root.get(), item.relative, parent, leaf);
            if (result.ok())
                result = sendItemAt(lock, task, parent.get(), leaf, leaf,
                                    fileSystemPath(*item.share, item.relative).get(), buffer, lastPath);
        }
        if (result.failed())
            break;
    }
    if (task.isCancelled())
        return;
    ZLog(kTag, this, kZLogDebug, "writing session finish %d", result.code());
    retireTaskLocked(task);
    if (result.failed()) {
        sendStatus(lock, request, TLPFTUtils::fileErrorFromSystemError(result), lastPath.get());
        return;
    }
    sendFileMessage(lock, request, TLPFileMessageSessionFinishBody());
}

ZResult TLPFileServer::sendItemAt(Lock& lock, TLPFileServerTask& task, int parent, const std::string& leaf,
                                  const std::string& name, ZString* path, std::vector<uint8_t>& buffer,
                                  ZRef<ZString>& lastPath) {
    const int64_t request = task.taskID();
    ZLog(kTag, this, kZLogDebug, "sending %s.", textOf(path));
    struct stat info;
    if (fstatat(parent, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return ZCheckResult(kZErrFail);
    if (ZThread::isCurrentThreadCancelled() || task.isCancelled())
        return kZErrCancelled;
    lastPath.reset(path);
    TLPFileMessageCreateItemBody created;
    created.name = ZString::stringWithUTF8String(name.c_str());
    created.attributes = attributesOf(info);
    if (S_ISLNK(info.st_mode)) {
        // Sent as what it says; never followed.
        std::vector<char> target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 0) + 1 + 4096);
        const ssize_t n = readlinkat(parent, leaf.c_str(), target.data(), target.size() - 1);
        if (n < 0) {
            ZLog(kTag, this, kZLogDebug, "failed to obtain destionation of %s", textOf(path));
            return ZCheckResult(ZResultFromErrno(errno));
        }
        target[static_cast<size_t>(n)] = 0;
        created.kind = TLPFileMessageCreateItemBody::kSymbolicLink;
        created.linkTarget = ZString::stringWithUTF8String(target.data());
        sendFileMessage(lock, request, created);
        return kZOK;
    }
    if (S_ISDIR(info.st_mode)) {
        created.kind = TLPFileMessageCreateItemBody::kFolder;
        sendFileMessage(lock, request, created);
        std::vector<std::string> names;
        int folder = -1;
        lock.unlock();
        // O_NOFOLLOW: a folder swapped for a link meanwhile is not entered.
        folder = openat(parent, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* listing = folder >= 0 ? fdopendir(folder) : nullptr;
        while (listing) {
            struct dirent* entry = readdir(listing);
            if (!entry)
                break;
            const char* entryName = entry->d_name;
            if (!(entryName[0] == '.' && (entryName[1] == 0 || (entryName[1] == '.' && entryName[2] == 0))))
                names.emplace_back(entryName);
        }
        lock.lock();
        if (!listing) {
            const int err = errno;
            if (folder >= 0)
                close(folder);
            ZLog(kTag, this, kZLogDebug, "failed to enumerate dir %s", textOf(path));
            return ZCheckResult(ZResultFromErrno(err));
        }
        ZResult result = task.isCancelled() ? ZResult(kZErrCancelled) : ZResult(kZOK);
        const std::string base = textOf(path);
        for (size_t i = 0; result.ok() && i < names.size(); ++i) {
            ZRef<ZString> entryPath =
                ZString::stringWithUTF8String((base + (base.back() == '/' ? "" : "/") + names[i]).c_str());
            result = sendItemAt(lock, task, dirfd(listing), names[i], names[i], entryPath.get(), buffer, lastPath);
        }
        closedir(listing);
        Z_RETURN_IF_FAILED(result);
        sendFileMessage(lock, request, TLPFileMessageLevelUpBody());
        return kZOK;
    }
    // Non-blocking first: an item swapped for a FIFO must not hold the walk.
    ZScopedDescriptor file(openat(parent, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        ZLog(kTag, this, kZLogDebug, "failed to open file for read %s", textOf(path));
        return ZCheckResult(errno == ELOOP ? ZResult(kZErrNoPermission) : ZResultFromErrno(errno));
    }
    if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        ZLog(kTag, this, kZLogDebug, "failed to open file for read %s", textOf(path));
        return ZCheckResult(kZErrNoPermission);
    }
    created.kind = TLPFileMessageCreateItemBody::kFile;
    created.size = static_cast<int64_t>(info.st_size);
    created.attributes = attributesOf(info);
    sendFileMessage(lock, request, created);
    int64_t sent = 0;
    while (sent < created.size) {
        lock.unlock();
        ssize_t n;
        do {
            n = pread(file.get(), buffer.data(), buffer.size(), sent);
        } while (n < 0 && errno == EINTR);
        lock.lock();
        if (n <= 0) {
            ZLog(kTag, this, kZLogDebug, "fail on read %s, stopping", textOf(path));
            return ZCheckResult(n == 0 ? ZResult(kZErrEOF) : ZResultFromErrno(errno));
        }
        if (task.isCancelled())
            return kZErrCancelled;
        TLPFileMessageFileDataBody data;
        data.data = buffer.data();
        data.length = static_cast<uint64_t>(n);
        sendFileMessage(lock, request, data);
        sent += n;
    }
    return kZOK;
}
