#include "ArborFoundation/System/ZFileSearcher.h"

#include <cmath>
#include <utility>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Files/ZDirectoryEnumerator.h"
#include "ArborFoundation/Files/ZFileManager.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZMonotonicClock.h"

Z_DEFINE_CLASS_NAME(ZFileSearcher);

namespace {

constexpr const char* kLogTag = "ZFileSearcher";
constexpr double kMinimumReportInterval = 0.5;
// Entries between two looks at the cancel flag inside one folder.
constexpr uint32_t kCancelCheckInterval = 512;

// Whether the name ends in one of the dotted extensions, after at least one
// other character.
bool hasExtension(const ZString* name, const std::vector<ZRef<ZString>>& dotted) {
    for (const ZRef<ZString>& suffix : dotted) {
        if (name->length() > suffix->length() && name->hasSuffix(suffix.get()))
            return true;
    }
    return false;
}

}  // namespace

ZRef<ZFileSearcher> ZFileSearcher::searcher() {
    ZRef<ZFileSearcher> searcher(new ZFileSearcher());
    return searcher->m_extensions && searcher->m_pending ? searcher : nullptr;
}

ZFileSearcher::ZFileSearcher() : m_extensions(ZMutableArray::array()), m_pending(ZMutableArray::array()) {
    ZLog(kLogTag, this, kZLogDebug, "ctor.");
}

ZFileSearcher::~ZFileSearcher() {
    ZLog(kLogTag, this, kZLogDebug, "dtor.");
    startedCallbacks.removeAll();
    finishedCallbacks.removeAll();
    resultCallbacks.removeAll();
    std::unique_lock<std::mutex> guard(m_lock);
    stopThreadLocked(guard);
}

void* ZFileSearcher::conformsTo(ZClassName name) { return ZConformsToChain<ZFileSearcher, ZObject>(this, name); }

void ZFileSearcher::setPaths(const ZArray* paths) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_paths = ZRef<ZArray>(const_cast<ZArray*>(paths));
}

ZRef<ZArray> ZFileSearcher::paths() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_paths;
}

void ZFileSearcher::setExtensions(const ZArray* extensions) {
    ZRef<ZMutableArray> copy = extensions ? ZMutableArray::arrayWithArray(extensions) : ZMutableArray::array();
    std::lock_guard<std::mutex> guard(m_lock);
    m_extensions = copy;
}

void ZFileSearcher::addExtension(const ZString* extension) {
    if (!extension)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_extensions)
        m_extensions = ZMutableArray::array();
    if (m_extensions && m_extensions->addObject(const_cast<ZString*>(extension)).failed())
        ZLog(kLogTag, this, kZLogWarn, "failed to add an extension.");
}

ZRef<ZArray> ZFileSearcher::extensions() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return ZRef<ZArray>(m_extensions.get());
}

void ZFileSearcher::setRecursive(bool isRecursive) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_isRecursive = isRecursive;
}

bool ZFileSearcher::isRecursive() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_isRecursive;
}

void ZFileSearcher::setBatchSize(uint64_t count) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_batchSize = count;
}

uint64_t ZFileSearcher::batchSize() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_batchSize;
}

void ZFileSearcher::setReportInterval(double seconds) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_reportInterval = !(seconds >= kMinimumReportInterval) ? kMinimumReportInterval : seconds;
}

double ZFileSearcher::reportInterval() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_reportInterval;
}

void ZFileSearcher::start() {
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_isRunning) {
        ZLog(kLogTag, this, kZLogDebug, "started already.");
        return;
    }
    ZLog(kLogTag, this, kZLogDebug, "start.");
    stopThreadLocked(guard);
    ZRef<ZThread> thread;
    ZResult result = ZThread::detachNewThread(thread, ZSelector::createWithMethod(this, &ZFileSearcher::threadMain),
                                              "ZFileSearcherThread", /*registered=*/false);
    if (result.ok()) {
        m_thread = thread;
        m_isRunning = true;
        result = thread->start();
    }
    if (result.failed()) {
        ZLog(kLogTag, this, kZLogWarn, "failed to start the search thread (%d).", result.code());
        m_thread = nullptr;
        m_isRunning = false;
    }
}

void ZFileSearcher::stop() {
    std::unique_lock<std::mutex> guard(m_lock);
    ZLog(kLogTag, this, kZLogDebug, "stop.");
    stopThreadLocked(guard);
    m_isRunning = false;
}

bool ZFileSearcher::isRunning() const {
    std::lock_guard<std::mutex> guard(m_lock);
    // The flag goes down before the finished callbacks run.
    return m_isRunning && m_thread && !m_thread->isCancelled() && !m_thread->isFinished();
}

void ZFileSearcher::stopThreadLocked(std::unique_lock<std::mutex>& guard) {
    if (!m_thread)
        return;
    ZLog(kLogTag, this, kZLogDebug, "stopping search thread.");
    ZRef<ZThread> thread = m_thread;
    thread->cancel();
    if (ZThread::currentThread().get() == thread.get()) {
        // Inside a callback of the search itself: the walk ends on its own.
        return;
    }
    guard.unlock();
    ZResult joined = thread->join();
    guard.lock();
    if (joined.failed())
        ZLog(kLogTag, this, kZLogWarn, "failed to wait for the search thread (%d).", joined.code());
    if (m_thread.get() == thread.get())
        m_thread = nullptr;
    ZLog(kLogTag, this, kZLogDebug, "search thread stopped.");
}

void ZFileSearcher::handOver() {
    ZRef<ZArray> batch;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_pending->count() == 0)
            return;
        batch = ZArray::arrayWithArray(m_pending.get());
        m_pending->removeAllObjects();
    }
    if (batch)
        resultCallbacks.fire(this, batch);
}

void ZFileSearcher::addFound(const ZString* path, uint64_t batchSize, int64_t& lastHandOver) {
    bool isFull = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_pending->addObject(const_cast<ZString*>(path)).failed()) {
            ZLog(kLogTag, this, kZLogWarn, "failed to keep a found path.");
            return;
        }
        isFull = batchSize != 0 && m_pending->count() == batchSize;
    }
    if (isFull) {
        handOver();
        lastHandOver = ZMonotonicMicroseconds();
    }
}

void ZFileSearcher::threadMain() {
    ZLog(kLogTag, this, kZLogDebug, "thread main.");
    int64_t lastHandOver = ZMonotonicMicroseconds();
    ZRef<ZArray> paths;
    ZRef<ZArray> extensions;
    double interval = 0;
    bool isRecursive = false;
    uint64_t batchSize = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        paths = m_paths;
        extensions = ZArray::arrayWithArray(m_extensions.get());
        interval = m_reportInterval;
        isRecursive = m_isRecursive;
        batchSize = m_batchSize;
    }
    ZLog(kLogTag, this, kZLogDebug, "paths are:");
    ZDebugPrintObject(paths.get());
    ZLog(kLogTag, this, kZLogDebug, "filters are: %N", extensions.get());
    startedCallbacks.fire(this);

    std::vector<ZRef<ZString>> dotted;
    for (uint64_t i = 0; extensions && i < extensions->count(); ++i) {
        if (const ZString* extension = ZConformsTo<ZString>(extensions->objectAtIndexUnretained(i)))
            dotted.push_back(ZString::constant(".")->stringByAppendingString(extension));
    }

    const int64_t intervalMicroseconds = static_cast<int64_t>(interval * 1e6);
    ZRef<ZFileManager> files = ZFileManager::defaultManager();
    if (!paths || paths->count() == 0)
        ZLog(kLogTag, this, kZLogDebug, "no paths to search.");
    for (uint64_t p = 0; files && paths && p < paths->count(); ++p) {
        const ZString* root = ZConformsTo<ZString>(paths->objectAtIndexUnretained(p));
        if (!root)
            continue;
        ZLog(kLogTag, this, kZLogDebug, "processing path %N.", root);
        bool isDirectory = false;
        if (!files->fileExistsAtPath(root, &isDirectory)) {
            ZLog(kLogTag, this, kZLogDebug, "path does not exists.");
            continue;
        }
        if (!isDirectory) {
            ZLog(kLogTag, this, kZLogDebug, "search path is not a dir.");
            if (hasExtension(root->lastPathComponent().get(), dotted))
                addFound(root, batchSize, lastHandOver);
            continue;
        }
        // Depth first: folders with their depth below the search path.
        std::vector<std::pair<ZRef<ZString>, uint32_t>> folders;
        folders.emplace_back(ZRef<ZString>(const_cast<ZString*>(root)), 0);
        while (!folders.empty() && !ZThread::isCurrentThreadCancelled()) {
            auto [folder, depth] = std::move(folders.back());
            folders.pop_back();
            ZRef<ZDirectoryEnumerator> entries;
            ZResult opened = files->openEnumeratorAtPath(folder.get(), entries);
            if (opened.failed() || !entries) {
                ZLog(kLogTag, this, kZLogDebug, "error %d, skipping dir %N.", opened.code(), folder.get());
                continue;
            }
            uint32_t sinceCancelCheck = 0;
            while (ZRef<ZObject> entry = entries->nextObject()) {
                if (++sinceCancelCheck == kCancelCheckInterval) {
                    sinceCancelCheck = 0;
                    if (ZThread::isCurrentThreadCancelled())
                        break;
                }
                const ZString* name = ZConformsTo<ZString>(entry.get());
                if (!name)
                    continue;
                const bool isMatch = hasExtension(name, dotted);
                ZRef<ZString> type = entries->fileType();
                const bool isFolder = type && type->isEqual(kZFileManagerFileTypeDirectory().get());
                if (!isMatch && !(isFolder && isRecursive))
                    continue;
                ZRef<ZString> path = folder->stringByAppendingPathComponent(name);
                if (!path)
                    continue;
                // Links to folders are not followed: no loops, no escape.
                if (isFolder && isRecursive && !files->isSymbolicLinkAtPath(path.get())) {
                    if (depth < kZFileSearcherMaxDepth)
                        folders.emplace_back(path, depth + 1);
                    else
                        ZLog(kLogTag, this, kZLogDebug, "too deep, skipping dir %N.", path.get());
                }
                if (isMatch)
                    addFound(path.get(), batchSize, lastHandOver);
            }
            if (ZMonotonicMicroseconds() - lastHandOver > intervalMicroseconds) {
                handOver();
                lastHandOver = ZMonotonicMicroseconds();
            }
        }
    }
    handOver();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_isRunning = false;
    }
    finishedCallbacks.fire(this);
    ZLog(kLogTag, this, kZLogDebug, "thread main finished.");
}
