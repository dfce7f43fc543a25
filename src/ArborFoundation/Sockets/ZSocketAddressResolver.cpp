#include "ArborFoundation/Sockets/ZSocketAddressResolver.h"

#include <utility>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZSocketAddressResolver);

namespace {
constexpr const char kThreadName[] = "ZSocketAddressResolver";
}

ZSocketAddressResolver::ZSocketAddressResolver() = default;
ZSocketAddressResolver::~ZSocketAddressResolver() = default;

void* ZSocketAddressResolver::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSocketAddressResolver, ZObject, MCancellable, MHostLookup>(this, name);
}

ZRef<ZSocketAddressResolver> ZSocketAddressResolver::resolver() {
    return ZCreateInstance<ZSocketAddressResolver>();
}

void ZSocketAddressResolver::addObserver(ZRef<ZSelector> observer) {
    if (!observer)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_observers.push_back(std::move(observer));
}

ZResult ZSocketAddressResolver::resolveHostAsync(ZString* host) {
    std::lock_guard<std::mutex> guard(m_lock);
    return startLocked(host);
}

ZRef<ZArray> ZSocketAddressResolver::resolveHost(ZString* host) {
    std::unique_lock<std::mutex> lock(m_lock);
    const uint64_t finishedBefore = m_finishedCount;
    if (startLocked(host).failed())
        return nullptr;
    m_finished.wait(lock, [&] { return m_isCancelled || m_finishedCount != finishedBefore; });
    return m_result;
}

void ZSocketAddressResolver::cancel() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_isCancelled = true;
    m_finished.notify_all();
}

bool ZSocketAddressResolver::isCancelled() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_isCancelled;
}

ZRef<ZString> ZSocketAddressResolver::host() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_host;
}

ZRef<ZArray> ZSocketAddressResolver::result() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_result;
}

ZResult ZSocketAddressResolver::startLocked(ZString* host) {
    m_host = host ? host->stringByTrimmingWhitespace() : nullptr;
    m_hasNewHost = true;
    if (m_isRunning)
        return kZOK;
    ZResult started = ZStartResolverThreadLocked(
        ZSelector::createWithMethod(this, &ZSocketAddressResolver::runResolutions), m_observers, m_activeObservers);
    if (started.failed()) {
        m_hasNewHost = false;
        return started;
    }
    m_isRunning = true;
    return kZOK;
}

void ZSocketAddressResolver::runResolutions() {
    std::unique_lock<std::mutex> lock(m_lock);
    const std::vector<ZRef<ZSelector>> observers = m_activeObservers;
    // A start while a lookup runs replaces the host; it is resolved next.
    while (m_hasNewHost) {
        m_hasNewHost = false;
        ZRef<ZString> host = m_host;
        lock.unlock();
        ZRef<ZArray> addresses = addressesForHost(host.get());
        lock.lock();
        m_result = addresses;
        if (m_isCancelled)
            continue;
        lock.unlock();
        for (const ZRef<ZSelector>& observer : observers)
            observer->perform(this, host, addresses);
        lock.lock();
    }
    m_activeObservers.clear();
    m_isRunning = false;
    ++m_finishedCount;
    m_finished.notify_all();
    lock.unlock();
    for (const ZRef<ZSelector>& observer : observers)
        observer->releaseTarget();
}

ZResult ZStartResolverThreadLocked(ZRef<ZSelector> body, const std::vector<ZRef<ZSelector>>& observers,
                                   std::vector<ZRef<ZSelector>>& activeObservers) {
    // The observers' targets live until the observers have been performed.
    activeObservers = observers;
    for (const ZRef<ZSelector>& observer : activeObservers)
        observer->retainTarget();
    // A registered thread: it keeps the resolver (its body's target) alive
    // until the body returns, and the registry joins it at exit.
    ZRef<ZThread> thread;
    ZResult started = ZThread::detachNewThread(thread, std::move(body), kThreadName, /*registered=*/true);
    if (started.ok())
        started = thread->start();
    if (started.failed()) {
        for (const ZRef<ZSelector>& observer : activeObservers)
            observer->releaseTarget();
        activeObservers.clear();
    }
    return started;
}
