#include "Engine/TLP/Server/TLPServerParams.h"

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Input/MSystemEventInjection.h"

Z_DEFINE_CLASS_NAME(TLPServerParams);

ZRef<TLPServerParams> TLPServerParams::create() {
    return ZRef<TLPServerParams>(new TLPServerParams);
}

TLPServerParams::~TLPServerParams() = default;

void* TLPServerParams::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPServerParams, ZObject>(this, name);
}

ZRef<ZObject> TLPServerParams::systemEventInjector() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_systemEventInjector)
            return m_systemEventInjector;
    }
    // Made outside the lock: a creator may take locks of its own.
    ZRef<ZObject> made = ZClassFactory::shared()->createInstance(false, "ZSystemEventInjection");
    // A view-only viewer's keys, wheel, text and pen must not reach the
    // desktop either: the injector observes only.
    if (MSystemEventInjection* injection = ZConformsTo<MSystemEventInjection>(made))
        injection->setObserveOnly(askMethodTwo);
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_systemEventInjector)
        m_systemEventInjector = made;
    return m_systemEventInjector;
}

void TLPServerParams::setSystemEventInjector(ZRef<ZObject> injector) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_systemEventInjector = std::move(injector);
}

ZRef<ZObject> TLPServerParams::displayManager() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_displayManager;
}

void TLPServerParams::setDisplayManager(ZRef<ZObject> manager) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_displayManager = std::move(manager);
}
