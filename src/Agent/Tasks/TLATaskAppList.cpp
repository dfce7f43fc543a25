#include "Agent/Tasks/TLATaskAppList.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "Agent/Tasks/TLDesktopEntry.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/System/ZFileIconExtractor.h"
#include "ArborFoundation/System/ZFileSearcher.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Device/ZSystemFactFile.h"
#include "Platform/Power/ZDesktopEntryExec.h"
#include "Platform/Process/ZUserProcessPosix.h"

Z_DEFINE_CLASS_NAME(TLATaskAppList);
Z_REGISTER_IMPLEMENTATION(TLATaskAppList, TLATask, &TLATaskAppList::create, 1);

namespace {

constexpr const char* kTag = "TaskAppList";
constexpr double kReportInterval = 0.5;

using Lock = std::unique_lock<std::mutex>;

ZRef<ZString> K(const char* literal) { return ZString::constant(literal); }

ZRef<ZString> textOf(const std::string& bytes) {
    return ZString::stringWithBytes(bytes.data(), bytes.size(), kZStringEncodingUTF8);
}

// The file's text, at most the desktop entry limit; "" when it is larger,
// is no regular file (a FIFO in an entry's place must not hold the worker)
// or cannot be read. Only the limit is ever read.
std::string readEntry(const std::string& path) {
    std::string text;
    if (!ZSystemFactFile::readText(path, ZDesktopEntryExec::kMaximumFileBytes, text))
        text.clear();
    return text;
}

// Whether the entry's program can be started: a name in the system path, or
// an executable file.
bool programExists(const std::string& program, std::string& path) {
    if (!ZUserProcessPosix::resolveProgram(program, &path))
        return false;
    return access(path.c_str(), X_OK) == 0;
}

}  // namespace

ZRef<ZObject> TLATaskAppList::create() { return ZRef<ZObject>(new TLATaskAppList); }

TLATaskAppList::TLATaskAppList() {
    ZLog(kTag, this, kZLogDebug, "ctor.");
    m_searcher = ZFileSearcher::searcher();
    if (m_searcher) {
        m_searcher->startedCallbacks.add(ZSelector::createWithMethod(this, &TLATaskAppList::searchStarted));
        m_searcher->finishedCallbacks.add(ZSelector::createWithMethod(this, &TLATaskAppList::searchFinished));
        m_searcher->resultCallbacks.add(ZSelector::createWithMethod(this, &TLATaskAppList::filesFound));
    }
}

TLATaskAppList::~TLATaskAppList() {
    ZLog(kTag, this, kZLogDebug, "dtor.");
    cancel();
}

void* TLATaskAppList::conformsTo(ZClassName name) { return ZConformsToChain<TLATaskAppList, TLATask>(this, name); }

ZRef<ZString> TLATaskAppList::tag() { return K("appsRequest"); }

bool TLATaskAppList::wantsSessionAgent(ZDictionary*) { return true; }

ZRef<ZArray> TLATaskAppList::applicationFolders() {
    ZRef<ZMutableArray> folders = ZMutableArray::array();
    std::string dataHome;
    const char* xdgHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (xdgHome && xdgHome[0] == '/')
        dataHome = xdgHome;
    else if (home && home[0] == '/')
        dataHome = std::string(home) + "/.local/share";
    std::vector<std::string> bases;
    if (!dataHome.empty())
        bases.push_back(dataHome);
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    size_t at = 0;
    while (at <= list.size()) {
        size_t end = list.find(':', at);
        if (end == std::string::npos)
            end = list.size();
        std::string base = list.substr(at, end - at);
        // Only absolute folders count.
        if (!base.empty() && base[0] == '/')
            bases.push_back(base);
        at = end + 1;
    }
    for (std::string& base : bases) {
        while (base.size() > 1 && base.back() == '/')
            base.pop_back();
        if (ZRef<ZString> folder = textOf(base + "/applications"))
            (void)folders->addObject(folder.get());  // fails only when memory is short
    }
    return ZRef<ZArray>(folders.get());
}

ZRef<ZMutableDictionary> TLATaskAppList::entryForFile(const std::string& path, ZFileIconExtractor* icons) {
    TLDesktopEntry entry = TLDesktopEntry::parse(readEntry(path));
    std::string program;
    if (!entry.isShownApplication() || !programExists(entry.arguments[0], program))
        return nullptr;
    ZRef<ZString> name = textOf(entry.name);
    ZRef<ZString> entryPath = textOf(path);
    if (!name || !entryPath)
        return nullptr;
    ZRef<ZMutableDictionary> application = ZMutableDictionary::dictionary();
    // Setting fails only when memory is short; the entry then lacks the key.
    (void)application->setObjectForKey(name.get(), K("name").get());
    (void)application->setObjectForKey(entryPath.get(), K("path").get());
    if (icons) {
        ZRef<ZString> programPath = textOf(program);
        ZRef<ZData> icon = icons->iconForPath(entryPath.get(), programPath.get());
        (void)application->setOrRemoveObjectForKey(icon.get(), K("icon").get());
    }
    return application;
}

void TLATaskAppList::startWithParams(ZDictionary* params, double timeout) {
    {
        Lock lock(m_appLock);
        ZLog(kTag, this, kZLogDebug, "execute.");
        if (!m_isDone || m_isCancelled || !m_searcher) {
            ZLog(kTag, this, kZLogDebug, "started already.");
            return;
        }
        m_isDone = false;
    }
    // A failure to start is logged there; with no thread there is no result.
    (void)startWorker(params, timeout, "TLATaskAppListThread", ZSelector::createWithMethod(this, &TLATaskAppList::run));
}

void TLATaskAppList::cancel() {
    ZLog(kTag, this, kZLogDebug, "cancel.");
    ZRef<ZFileSearcher> searcher;
    {
        Lock lock(m_appLock);
        m_isCancelled = true;
        searcher = std::move(m_searcher);
        m_isDone = true;
        m_wakeUp.notify_all();
    }
    if (searcher) {
        ZLog(kTag, this, kZLogDebug, "cancelling searcher.");
        searcher->startedCallbacks.removeCallbacksForTarget(this);
        searcher->finishedCallbacks.removeCallbacksForTarget(this);
        searcher->resultCallbacks.removeCallbacksForTarget(this);
        searcher->stop();
    }
    cancelWorker();
}

void TLATaskAppList::searchStarted(ZFileSearcher*) { ZLog(kTag, this, kZLogDebug, "searcher did start."); }

void TLATaskAppList::searchFinished(ZFileSearcher*) {
    ZLog(kTag, this, kZLogDebug, "searcher did finish.");
    Lock lock(m_appLock);
    m_isDone = true;
    m_wakeUp.notify_all();
}

void TLATaskAppList::filesFound(ZFileSearcher*, ZArray* paths) {
    ZLog(kTag, this, kZLogDebug, "searcher did found files.");
    Lock lock(m_appLock);
    if (paths)
        m_batches.push_back(ZRef<ZArray>(paths));
    m_wakeUp.notify_all();
}

void TLATaskAppList::send(ZArray* applications, bool finished) {
    ZRef<ZMutableDictionary> result = resultWithStatus(0);
    // Setting fails only when memory is short; the result then lacks the key.
    (void)result->setObjectForKey(applications, K("applications").get());
    (void)result->setObjectForKey(ZNumber::numberWithUnsignedLongLong(nextSequence()).get(), K("seq").get());
    notifyProgress(result.get(), finished);
}

void TLATaskAppList::run() {
    ZRef<ZFileSearcher> searcher;
    {
        Lock lock(m_appLock);
        searcher = m_searcher;
    }
    if (searcher) {
        searcher->setPaths(applicationFolders().get());
        searcher->setExtensions(ZArray::arrayWithObject(K("desktop").get()).get());
        searcher->setRecursive(true);
        searcher->setReportInterval(kReportInterval);
        searcher->setBatchSize(kBatchSize);
        searcher->start();
    }
    ZRef<ZFileIconExtractor> icons = ZFileIconExtractor::create();

    Lock lock(m_appLock);
    while (!ZThread::isCurrentThreadCancelled() && !m_isCancelled && (!m_batches.empty() || !m_isDone)) {
        if (m_batches.empty()) {
            ZLog(kTag, this, kZLogDebug, "waiting for files.");
            m_wakeUp.wait(lock, [this] { return !m_batches.empty() || m_isDone || m_isCancelled; });
            if (m_batches.empty()) {
                ZLog(kTag, this, kZLogDebug, "no data chunks after condition signal.");
                break;
            }
        }
        ZRef<ZArray> batch = std::move(m_batches.front());
        m_batches.pop_front();
        ZRef<ZMutableArray> applications = ZMutableArray::array();
        lock.unlock();
        for (uint64_t i = 0; i < batch->count() && !ZThread::isCurrentThreadCancelled(); ++i) {
            ZString* path = ZConformsTo<ZString>(batch->objectAtIndexUnretained(i));
            const char* utf8 = path ? path->UTF8String() : nullptr;
            ZRef<ZMutableDictionary> application = utf8 ? entryForFile(utf8, icons.get()) : nullptr;
            if (application)
                (void)applications->addObject(application.get());  // fails only when memory is short
        }
        if (!ZThread::isCurrentThreadCancelled() && applications->count() > 0)
            send(applications.get(), /*finished=*/false);
        lock.lock();
    }
    const bool isCancelled = ZThread::isCurrentThreadCancelled() || m_isCancelled;
    lock.unlock();
    // The searcher's callbacks keep this task for their call: wait here for
    // its thread to end, so that the task's last reference (and with it the
    // searcher's) is never dropped on the searcher's own thread.
    if (searcher)
        searcher->stop();
    if (!isCancelled)
        send(ZArray::array().get(), /*finished=*/true);
    ZLog(kTag, this, kZLogDebug, "thread finished.");
}
