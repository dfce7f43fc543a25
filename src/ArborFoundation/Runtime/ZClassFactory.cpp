#include "ArborFoundation/Runtime/ZClassFactory.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Core/ZRange.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

Z_DEFINE_CLASS_NAME(ZClassFactory);
Z_DEFINE_CLASS_NAME(ZClassFactoryLib);

namespace {
constexpr const char* kTag = "ClassFactory";

struct Implementation {
    ZClassName name;
    ZClassCreator creator;
    int32_t priority;
};

// One registry entry: a class registered by name has itself as its only
// implementation; an interface has its chain, first tried first.
struct Entry {
    ZClassName key;
    std::vector<Implementation> chain;
};

struct DeferredRelease {
    ZRef<ZObject> object;
    double deadline;  // monotonic seconds
};

// Deadlines run on the monotonic clock so that a change of the wall clock
// neither holds back nor hurries deferred releases.
double monotonicNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The process registry and the process's hold on it.
std::mutex s_sharedLock;  // guards s_shared, s_holdCount
ZClassFactory* s_shared = nullptr;
int s_holdCount = 0;

// Registries shut down but never released, kept on a list a plain global
// holds, so that they stay reachable to the end of the process: the leak
// checker of sanitized builds then has nothing to report (or to look up
// symbols for) at every exit.
struct ZForgottenRegistry {
    ZClassFactory* registry;
    ZForgottenRegistry* next;
};
ZForgottenRegistry* s_forgotten = nullptr;  // guarded by s_sharedLock
}  // namespace

struct ZClassFactory::State {
    std::vector<Entry> table;  // written before main only

    std::recursive_mutex lock;  // guards everything below
    std::vector<int64_t> sharedKeys;
    std::vector<ZRef<ZObject>> sharedInstances;
    bool instancesReleased = false;
    std::vector<ZRef<ZThread>> threads;
    std::vector<ZRef<ZClassFactoryLib>> modules;
    std::vector<DeferredRelease> deferred;
    bool terminating = false;

    int64_t indexOf(bool byIdentity, ZClassName name) const {
        for (size_t i = 0; i < table.size(); ++i) {
            if (byIdentity ? table[i].key == name : std::strcmp(table[i].key, name) == 0)
                return static_cast<int64_t>(i);
        }
        return static_cast<int64_t>(ZNotFound);
    }
};

ZClassFactory::ZClassFactory() : m_state(std::make_unique<State>()) {}

ZClassFactory::~ZClassFactory() { ZLog(kTag, nullptr, kZLogDebug, "class factory terminated"); }

ZRef<ZClassFactory> ZClassFactory::create() { return ZRef<ZClassFactory>(new ZClassFactory); }

ZRef<ZClassFactory> ZClassFactory::shared() {
    std::lock_guard<std::mutex> guard(s_sharedLock);
    if (!s_shared) {
        s_shared = new ZClassFactory;
        s_shared->retain();  // the process's own reference, never given back
        s_holdCount = 1;
    }
    return ZRef<ZClassFactory>(s_shared);
}

void ZClassFactory::shutdown() {
    ZClassFactory* registry = nullptr;
    {
        std::lock_guard<std::mutex> guard(s_sharedLock);
        if (!s_shared || --s_holdCount > 0)
            return;
        registry = s_shared;
        s_shared = nullptr;
        s_forgotten = new ZForgottenRegistry{registry, s_forgotten};
    }
    // The registry object is forgotten but never released, so holders that
    // release late still find a valid object.
    registry->terminate();
    ZNumber::releaseSharedNumbers();
}

void ZClassFactory::registerClass(ZClassName name, ZClassCreator creator) {
    if (m_state->indexOf(true, name) != static_cast<int64_t>(ZNotFound)) {
        ZLog(kTag, nullptr, kZLogInfo, "Module %s ALREADY REGISTERED!", name);
        return;
    }
    m_state->table.push_back(Entry{name, {Implementation{name, creator, 1}}});
}

void ZClassFactory::registerImplementation(ZClassName implementation, ZClassName interface, ZClassCreator creator,
                                           int32_t priority) {
    registerClass(implementation, creator);
    int64_t position = m_state->indexOf(true, interface);
    Implementation added{implementation, creator, priority};
    if (position == static_cast<int64_t>(ZNotFound)) {
        m_state->table.push_back(Entry{interface, {added}});
        return;
    }
    std::vector<Implementation>& chain = m_state->table[static_cast<size_t>(position)].chain;
    for (size_t i = 0; i < chain.size(); ++i) {
        if (chain[i].priority == priority) {
            chain.insert(chain.begin() + static_cast<ptrdiff_t>(i) + 1, added);
            return;
        }
    }
    for (size_t i = 0; i < chain.size(); ++i) {
        if (chain[i].priority > priority) {
            chain.insert(chain.begin() + static_cast<ptrdiff_t>(i), added);
            return;
        }
    }
    chain.push_back(added);
}

ZRef<ZObject> ZClassFactory::createInstance(bool byIdentity, ZClassName name, int64_t n) {
    int64_t position = m_state->indexOf(byIdentity, name);
    if (position != static_cast<int64_t>(ZNotFound)) {
        const std::vector<Implementation>& chain = m_state->table[static_cast<size_t>(position)].chain;
        if (n < 0 || static_cast<uint64_t>(n) >= chain.size())
            return nullptr;
        return chain[static_cast<size_t>(n)].creator();
    }
    std::vector<ZRef<ZClassFactoryLib>> modules;
    {
        std::lock_guard<std::recursive_mutex> guard(m_state->lock);
        modules = m_state->modules;
    }
    for (const ZRef<ZClassFactoryLib>& module : modules) {
        if (ZRef<ZObject> object = module->createInstance(byIdentity, name, n))
            return object;
    }
    return nullptr;
}

int64_t ZClassFactory::implementationCount(bool byIdentity, ZClassName name) {
    int64_t position = m_state->indexOf(byIdentity, name);
    if (position != static_cast<int64_t>(ZNotFound))
        return static_cast<int64_t>(m_state->table[static_cast<size_t>(position)].chain.size());
    std::vector<ZRef<ZClassFactoryLib>> modules;
    {
        std::lock_guard<std::recursive_mutex> guard(m_state->lock);
        modules = m_state->modules;
    }
    for (const ZRef<ZClassFactoryLib>& module : modules) {
        int64_t count = module->implementationCount(byIdentity, name);
        if (count > 0)
            return count;
    }
    return 0;
}

ZRef<ZObject> ZClassFactory::sharedInstance(bool byIdentity, ZClassName name) {
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    if (m_state->instancesReleased)
        return nullptr;
    auto lookUp = [&](int64_t key) -> ZRef<ZObject> {
        for (size_t i = 0; i < m_state->sharedKeys.size(); ++i) {
            if (m_state->sharedKeys[i] == key)
                return m_state->sharedInstances[i];
        }
        return nullptr;
    };
    auto keep = [&](int64_t key, ZRef<ZObject> object) {
        if (!object)
            return object;
        m_state->sharedKeys.push_back(key);
        m_state->sharedInstances.push_back(object);
        return object;
    };
    int64_t position = m_state->indexOf(byIdentity, name);
    if (position != static_cast<int64_t>(ZNotFound)) {
        if (ZRef<ZObject> known = lookUp(position))
            return known;
        return keep(position, m_state->table[static_cast<size_t>(position)].chain[0].creator());
    }
    if (m_state->modules.empty())
        return nullptr;
    // Only the first module serves singletons; its positions follow ours.
    ZClassFactoryLib* module = m_state->modules[0].get();
    int64_t q = module->indexOfName(byIdentity, name);
    if (q < 0 || q == static_cast<int64_t>(ZNotFound))
        return nullptr;
    int64_t key = static_cast<int64_t>(m_state->table.size()) + q;
    if (ZRef<ZObject> known = lookUp(key))
        return known;
    return keep(key, module->createInstanceAtIndex(q, 0));
}

void ZClassFactory::releaseAfterDelay(ZObject* object, double seconds) {
    if (!object)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(m_state->lock);
        m_state->deferred.push_back(DeferredRelease{ZRef<ZObject>(object), monotonicNow() + seconds});
    }
    scheduleExpiry(seconds);
}

void ZClassFactory::expireDeferredReleases() {
    double deadline = releaseExpired();
    if (deadline > 0) {
        double wait = deadline - monotonicNow();
        scheduleExpiry(wait > 0 ? wait : 0);
    }
}

double ZClassFactory::releaseExpired() {
    std::unique_lock<std::recursive_mutex> guard(m_state->lock);
    for (;;) {
        double now = monotonicNow();
        auto& deferred = m_state->deferred;
        auto due = deferred.begin();
        while (due != deferred.end() && !(now > due->deadline))
            ++due;
        if (due == deferred.end()) {
            double earliest = 0;
            for (const DeferredRelease& entry : deferred) {
                if (earliest == 0 || entry.deadline < earliest)
                    earliest = entry.deadline;
            }
            return earliest;
        }
        ZRef<ZObject> object = std::move(due->object);
        deferred.erase(due);
        guard.unlock();
        object = nullptr;  // the release runs outside the lock
        guard.lock();
    }
}

void ZClassFactory::registerThread(ZThread* thread) {
    if (!thread)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    if (m_state->terminating)
        ZLog(kTag, nullptr, kZLogInfo, "register thread while terminating!");
    m_state->threads.push_back(ZRef<ZThread>(thread));
}

void ZClassFactory::unregisterThread(ZThread* thread) {
    ZRef<ZThread> removed;  // released after the lock is left
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    auto& threads = m_state->threads;
    for (auto it = threads.begin(); it != threads.end(); ++it) {
        if (it->get() == thread) {
            removed = std::move(*it);
            threads.erase(it);
            break;
        }
    }
}

void ZClassFactory::addLibrary(ZClassFactoryLib* library) {
    if (!library)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    m_state->modules.push_back(ZRef<ZClassFactoryLib>(library));
}

void ZClassFactory::dumpRegistry() {
    for (const Entry& entry : m_state->table) {
        for (size_t i = 0; i < entry.chain.size(); ++i) {
            const Implementation& impl = entry.chain[i];
            ZDebugPrint("mod[%d] %s (%p) %s (%p) %d", static_cast<int>(i), entry.key,
                        static_cast<const void*>(entry.key), impl.name, static_cast<const void*>(impl.name),
                        impl.priority);
        }
    }
}

void ZClassFactory::terminate() {
    std::unique_lock<std::recursive_mutex> guard(m_state->lock);
    if (m_state->terminating)
        return;
    m_state->terminating = true;

    // Deferred releases: those due within the next 5 s are waited for (polled
    // every 0.1 s), later ones are released at once.
    auto& deferred = m_state->deferred;
    while (!deferred.empty()) {
        double now = monotonicNow();
        auto it = deferred.begin();
        while (it != deferred.end() && !(now > it->deadline || it->deadline - now > 5.0))
            ++it;
        if (it == deferred.end()) {
            guard.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            guard.lock();
            continue;
        }
        ZRef<ZObject> object = std::move(it->object);
        deferred.erase(it);
        guard.unlock();
        object = nullptr;
        guard.lock();
    }

    // Registered threads: cancel all, then join them one by one; each leaves
    // the list by itself when its body returns.
    for (const ZRef<ZThread>& thread : std::vector<ZRef<ZThread>>(m_state->threads))
        thread->cancel();
    while (!m_state->threads.empty()) {
        ZRef<ZThread> first = m_state->threads.front();
        ZLog(kTag, nullptr, kZLogDebug, "Waiting for thread %s", first->name());
        guard.unlock();
        (void)first->join();  // the thread is cancelled; nothing more to do if the join fails
        guard.lock();
        // A thread whose body never registered its end must not hold the
        // teardown forever.
        if (!m_state->threads.empty() && m_state->threads.front() == first)
            m_state->threads.erase(m_state->threads.begin());
    }

    for (const ZRef<ZObject>& instance : m_state->sharedInstances) {
        if (MCancellable* cancellable = ZConformsTo<MCancellable>(instance.get()))
            cancellable->cancel();
    }
    for (const ZRef<ZObject>& instance : m_state->sharedInstances) {
        // The list's reference plus the one the check would take.
        int32_t count = instance->retainCount() + 1;
        if (count > 2) {
            ZRef<ZString> description = instance->description();
            ZLog(kTag, nullptr, kZLogDebug, "singleton %s is still retained with %d count",
                 description ? description->UTF8String() : "", count - 2);
        }
    }
    std::vector<ZRef<ZObject>> instances = std::move(m_state->sharedInstances);
    m_state->sharedInstances.clear();
    m_state->sharedKeys.clear();
    m_state->instancesReleased = true;
    guard.unlock();
    instances.clear();
}

void ZClassFactory::scheduleExpiry(double seconds) {
    // Without a main thread to run the check, the entry stays listed and is
    // released by a later check or at termination.
    (void)ZPerformSelectorAfterDelay(ZSelector::createWithMethod(this, &ZClassFactory::expireDeferredReleases), nullptr,
                                     seconds);  // see above: a later check releases the entry
}
