#include "ArborFoundation/Sockets/ZSocketHostResolver.h"

#include <utility>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketAddressResolver.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZSocketHostResolver);

ZSocketHostResolver::ZSocketHostResolver() = default;
ZSocketHostResolver::~ZSocketHostResolver() = default;

void* ZSocketHostResolver::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSocketHostResolver, ZObject, MCancellable>(this, name);
}

ZRef<ZSocketHostResolver> ZSocketHostResolver::hostResolverWithAddress(ZSocketAddress* address) {
    if (!address)
        return nullptr;
    ZRef<ZSocketHostResolver> resolver = ZCreateInstance<ZSocketHostResolver>();
    if (resolver)
        resolver->m_address.reset(address);  // before anyone else sees it
    return resolver;
}

void ZSocketHostResolver::addObserver(ZRef<ZSelector> observer) {
    if (!observer)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_observers.push_back(std::move(observer));
}

ZResult ZSocketHostResolver::start() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_isRunning)
        return kZOK;
    ZResult started = ZStartResolverThreadLocked(ZSelector::createWithMethod(this, &ZSocketHostResolver::runLookup),
                                                 m_observers, m_activeObservers);
    if (started.ok())
        m_isRunning = true;
    return started;
}

void ZSocketHostResolver::cancel() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_isCancelled = true;
}

bool ZSocketHostResolver::isCancelled() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_isCancelled;
}

ZRef<ZSocketAddress> ZSocketHostResolver::address() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_address;
}

ZRef<ZString> ZSocketHostResolver::result() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_result;
}

void ZSocketHostResolver::runLookup() {
    std::unique_lock<std::mutex> lock(m_lock);
    ZRef<ZSocketAddress> address = m_address;
    std::vector<ZRef<ZSelector>> observers = std::move(m_activeObservers);
    m_activeObservers.clear();
    lock.unlock();
    ZRef<ZString> name = hostNameForAddress(address.get());
    lock.lock();
    m_result = name;
    const bool isCancelled = m_isCancelled;
    lock.unlock();
    if (!isCancelled) {
        for (const ZRef<ZSelector>& observer : observers)
            observer->perform(this, address, name);
    }
    for (const ZRef<ZSelector>& observer : observers)
        observer->releaseTarget();
    lock.lock();
    m_isRunning = false;
}
