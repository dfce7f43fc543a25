// TLPFileServer: the task queue and its worker threads, the icon task and
// the path statistics task. A worker holds the module lock except while a
// task walks a tree or a reply is written.
#include <fcntl.h>

#include <algorithm>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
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
        ZLog(kTag, this, 1, "no worker thread");
        return;
    }
    m_workers.push_back(worker);
    if (worker->start().failed()) {
        ZLog(kTag, this, 1, "worker thread did not start");
        m_workers.pop_back();
    }
}

void TLPFileServer::workerThread() {
    ZRef<ZThread> self = ZThread::currentThread();
    Lock lock(this->lock());
    while (!ZThread::isCurrentThreadCancelled()) {
        if (m_queue.empty()) {
            ZLog(kTag, this, 3, "No more tasks, exiting");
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
        case TLPFileServerTask::Kind::send: break;
        }
        m_running.erase(std::remove(m_running.begin(), m_running.end(), task), m_running.end());
    }
    m_workers.erase(std::remove(m_workers.begin(), m_workers.end(), self), m_workers.end());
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
        ZLog(kTag, this, 3, "get icon %s fail", "NULL");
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
