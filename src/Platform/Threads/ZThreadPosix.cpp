#include "Platform/Threads/ZThreadPosix.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <new>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Threads/ZTimeout.h"

Z_DEFINE_CLASS_NAME(ZThreadPosix);
Z_REGISTER_IMPLEMENTATION(ZThreadPosix, ZThread, &ZThreadPosix::create, 1);

namespace {
std::atomic<double> s_joinReportDelay{10.0};
}  // namespace

struct ZThreadPosix::Native {
    // Under the join lock.
    pthread_t handle{};
    bool hasHandle = false;    // a system thread was created
    bool isReclaimed = false;  // joined or detached

    // Marks the system thread as joined and gives its handle, once; false
    // when there is none or it was claimed already.
    bool claimHandle(pthread_t& out) {
        if (!hasHandle || isReclaimed)
            return false;
        isReclaimed = true;
        out = handle;
        return true;
    }

    std::mutex exitLock;                  // guards hasExited, threadId
    std::condition_variable exitChanged;  // notified when hasExited is set
    bool hasExited = false;               // the body's thread is done with the object
    uint32_t threadId = 0;                // the system id, once running
};

// What start hands to the new thread: a reference to the thread object and
// the body it was started with, both taken before the system thread exists so
// that neither can go away before the thread runs. The registry is the one
// the thread was registered with.
struct ZThreadPosix::StartContext {
    ZRef<ZThreadPosix> thread;
    ZRef<ZSelector> body;
    ZRef<ZClassFactory> registry;  // null for an unregistered thread
};

ZThreadPosix::ZThreadPosix() : m_native(std::make_unique<Native>()) {}

ZRef<ZObject> ZThreadPosix::create() { return ZRef<ZObject>(new ZThreadPosix); }

ZResult ZThreadPosix::threadWithName(ZRef<ZThread>& out, const char* name, bool registered) {
    ZRef<ZThreadPosix> thread(new ZThreadPosix);
    thread->configure(name, registered);
    out = std::move(thread);
    return kZOK;
}

double ZThreadPosix::setJoinReportDelay(double seconds) { return s_joinReportDelay.exchange(seconds); }

ZThreadPosix::~ZThreadPosix() {
    std::lock_guard<std::recursive_mutex> guard(m_joinLock);
    if (m_native->hasHandle && !m_native->isReclaimed) {
        // The last reference goes either on the thread itself, or elsewhere
        // after the thread has let go of the object (it holds a reference
        // until its very end), so the wait here is short.
        if (pthread_equal(pthread_self(), m_native->handle)) {
            pthread_detach(m_native->handle);
            m_native->isReclaimed = true;
        } else {
            waitForExit();
            pthread_t handle{};
            if (m_native->claimHandle(handle))
                pthread_join(handle, nullptr);
        }
    }
}

void* ZThreadPosix::conformsTo(ZClassName name) { return ZConformsToChain<ZThreadPosix, ZThread>(this, name); }

void ZThreadPosix::configure(const char* name, bool registered) {
    ZThread::configure(name, registered);
    std::lock_guard<std::recursive_mutex> guard(m_joinLock);
    m_isRegistered = registered;
}

ZRef<ZSelector> ZThreadPosix::selector() {
    std::lock_guard<std::recursive_mutex> guard(m_joinLock);
    return m_body;
}

void ZThreadPosix::setSelector(ZRef<ZSelector> selector) {
    ZRef<ZSelector> old;  // released after the lock is left
    std::lock_guard<std::recursive_mutex> guard(m_joinLock);
    old = std::exchange(m_body, std::move(selector));
}

ZResult ZThreadPosix::start() {
    std::lock_guard<std::recursive_mutex> guard(m_joinLock);
    if (m_isStarted)
        return kZOK;
    auto* context = new StartContext{ZRef<ZThreadPosix>(this), m_body, nullptr};
    if (m_isRegistered) {
        context->registry = ZClassFactory::shared();
        if (context->body)
            context->body->retainTarget();
        context->registry->registerThread(this);
    }
    m_isStarted = true;

    // COM has no counterpart here: the new thread runs the body directly.
    pthread_t handle{};
    int error = pthread_create(&handle, nullptr, &ZThreadPosix::startRoutine, context);
    if (error != 0) {
        m_isStarted = false;
        if (context->registry) {
            context->registry->unregisterThread(this);
            if (context->body)
                context->body->releaseTarget();
        }
        delete context;
        return ZResultFromErrno(error);
    }
    m_native->handle = handle;
    m_native->hasHandle = true;
    return kZOK;
}

void* ZThreadPosix::startRoutine(void* context) {
    StartContext* taken = static_cast<StartContext*>(context);
    ZRef<ZThreadPosix> thread = std::move(taken->thread);
    thread->run(*taken);
    delete taken;  // the body and the registry go here
    // The thread object goes last; when this is its last reference it is
    // destroyed here, on its own thread, and detaches it.
    return nullptr;
}

void ZThreadPosix::run(StartContext& context) {
    {
        std::lock_guard<std::mutex> guard(m_native->exitLock);
        m_native->threadId = ZCurrentThreadId();
    }
    setCurrentThread(this);
    if (context.body)
        context.body->perform();
    if (context.registry && context.body)
        context.body->releaseTarget();
    setFinished();
    if (context.registry)
        context.registry->unregisterThread(this);
    setCurrentThread(nullptr);
    std::lock_guard<std::mutex> guard(m_native->exitLock);
    m_native->hasExited = true;
    m_native->exitChanged.notify_all();
}

void ZThreadPosix::waitForExit() {
    Native& native = *m_native;
    std::unique_lock<std::mutex> guard(native.exitLock);
    auto hasExited = [&native] { return native.hasExited; };
    int64_t milliseconds = 0;
    if (ZTimeoutMilliseconds(s_joinReportDelay.load(), milliseconds) && milliseconds != kZNoTimeLimit) {
        if (native.exitChanged.wait_for(guard, std::chrono::milliseconds(milliseconds), hasExited))
            return;
        uint32_t threadId = native.threadId;
        guard.unlock();
        ZDebugPrint("Thread failed to terminate %x (%s)", threadId, name());
        guard.lock();
    }
    native.exitChanged.wait(guard, hasExited);
}

ZResult ZThreadPosix::join() {
    std::unique_lock<std::recursive_mutex> guard(m_joinLock);
    if (!m_native->hasHandle)
        return kZOK;
    if (pthread_equal(pthread_self(), m_native->handle))
        return kZErrInvalidArguments;
    // No lock is held while waiting, so that asking for the body, cancelling
    // and other joins go on meanwhile, and so that whatever the thread
    // releases on its way out cannot wait for us.
    guard.unlock();
    waitForExit();
    guard.lock();
    pthread_t handle{};
    bool isClaimed = m_native->claimHandle(handle);
    guard.unlock();
    // The body has returned; this only waits for the system thread to leave.
    if (isClaimed)
        pthread_join(handle, nullptr);
    return kZOK;
}
