#include "ArborFoundation/Runtime/ZThread.h"

#include <errno.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZTimeout.h"

Z_DEFINE_CLASS_NAME(MCancellable);
Z_DEFINE_CLASS_NAME(ZThread);

const char kZThreadRunLoopKey[] = "--runloop--";

namespace {

// The calling thread's ZThread: set by the implementation on the threads it
// starts, null on every other thread. No reference is held; the thread object
// outlives the body that runs while it is set.
thread_local ZThread* s_currentThread = nullptr;

// The first main thread that made or asked for a thread object; 0 until then.
std::atomic<uint32_t> s_mainThreadId{0};

void noteMainThread() {
    if (s_currentThread)
        return;
    uint32_t none = 0;
    s_mainThreadId.compare_exchange_strong(none, ZCurrentThreadId(), std::memory_order_relaxed);
}

}  // namespace

uint32_t ZCurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

ZThread::ZThread() : m_threadDictionary(ZMutableDictionary::dictionary()) { noteMainThread(); }

ZThread::~ZThread() = default;

void* ZThread::conformsTo(ZClassName name) { return ZConformsToChain<ZThread, ZObject, MCancellable>(this, name); }

ZResult ZThread::threadWithName(ZRef<ZThread>& out, const char* name, bool registered) {
    ZRef<ZObject> object = ZClassFactory::shared()->createInstance(true, ZThread::kClassName);
    ZRef<ZThread> thread(ZConformsTo<ZThread>(object));
    if (!thread)
        return kZErrNotImplemented;
    thread->configure(name, registered);
    out = std::move(thread);
    return kZOK;
}

ZResult ZThread::detachNewThread(ZRef<ZThread>& out, ZRef<ZSelector> selector, const char* name, bool registered) {
    ZRef<ZThread> thread;
    ZResult result = threadWithName(thread, name, registered);
    if (result.failed())
        return result;
    thread->setSelector(std::move(selector));
    out = std::move(thread);
    return kZOK;
}

ZRef<ZThread> ZThread::currentThread() {
    noteMainThread();
    return ZRef<ZThread>(s_currentThread);
}

const char* ZThread::currentThreadName() {
    ZThread* thread = s_currentThread;
    return thread ? thread->name() : "Main";
}

bool ZThread::isCurrentThreadCancelled() {
    ZThread* thread = s_currentThread;
    return thread && thread->isCancelled();
}

bool ZThread::isMainThread() { return s_currentThread == nullptr; }

uint32_t ZThread::mainThreadId() { return s_mainThreadId.load(std::memory_order_relaxed); }

void ZThread::sleep(double seconds) {
    int64_t milliseconds = 0;
    if (!ZTimeoutMilliseconds(seconds, milliseconds) || milliseconds <= 0)
        return;
    // Counted against the monotonic clock, so interruptions by signals do not
    // lengthen the sleep and wall-clock changes do not shorten it.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

ZRef<ZSelector> ZThread::selector() { return nullptr; }

void ZThread::setSelector(ZRef<ZSelector> selector) {}

ZResult ZThread::start() { return kZErrNotImplemented; }

const char* ZThread::name() {
    std::lock_guard<std::recursive_mutex> guard(m_threadLock);
    return m_name;
}

ZRef<ZMutableDictionary> ZThread::threadDictionary() {
    std::lock_guard<std::recursive_mutex> guard(m_threadLock);
    return m_threadDictionary;
}

void ZThread::lock() { m_threadLock.lock(); }

void ZThread::unlock() { m_threadLock.unlock(); }

void ZThread::addCancellable(MCancellable* cancellable) {
    if (!cancellable)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_threadLock);
    m_cancellables.push_back(ZRef<MCancellable>(cancellable));
}

void ZThread::removeCancellable(MCancellable* cancellable) {
    ZRef<MCancellable> removed;  // released after the lock is left
    std::lock_guard<std::recursive_mutex> guard(m_threadLock);
    for (auto it = m_cancellables.begin(); it != m_cancellables.end(); ++it) {
        if (it->get() == cancellable) {
            removed = std::move(*it);
            m_cancellables.erase(it);
            break;
        }
    }
}

void ZThread::cancel() {
    ZRef<ZRunLoop> runLoop;
    std::vector<ZRef<MCancellable>> cancellables;
    {
        std::lock_guard<std::recursive_mutex> guard(m_threadLock);
        m_isCancelled = true;
        if (m_threadDictionary) {
            ZRef<ZObject> value = m_threadDictionary->objectForKey(ZString::constant(kZThreadRunLoopKey).get());
            runLoop = ZRef<ZRunLoop>(ZConformsTo<ZRunLoop>(value));
        }
        cancellables = m_cancellables;
    }
    // Outside the lock: stopping and cancelling call into other objects,
    // which may call back into this thread.
    if (runLoop)
        runLoop->stop();
    for (const ZRef<MCancellable>& cancellable : cancellables)
        cancellable->cancel();
}

bool ZThread::isCancelled() {
    std::lock_guard<std::recursive_mutex> guard(m_threadLock);
    return m_isCancelled;
}

bool ZThread::isFinished() {
    std::lock_guard<std::recursive_mutex> guard(m_threadLock);
    return m_isFinished;
}

void ZThread::setFinished() {
    std::lock_guard<std::recursive_mutex> guard(m_threadLock);
    m_isFinished = true;
}

void ZThread::configure(const char* name, bool registered) {
    std::lock_guard<std::recursive_mutex> guard(m_threadLock);
    m_name = name ? name : "";
}

void ZThread::setCurrentThread(ZThread* thread) { s_currentThread = thread; }
