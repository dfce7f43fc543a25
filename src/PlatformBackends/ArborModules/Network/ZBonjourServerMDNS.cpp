#include "PlatformBackends/ArborModules/Network/ZBonjourServerMDNS.h"

#include <algorithm>

#include "ArborFoundation/Logging/ZLog.h"

Z_DEFINE_CLASS_NAME(ZBonjourServerMDNS);

ZBonjourServerMDNS::ZBonjourServerMDNS() { ZLog("ZBonjourServerMDNS", this, kZLogDebug, "ZBonjourServerMDNS %p", this); }

ZBonjourServerMDNS::~ZBonjourServerMDNS() { ZLog("ZBonjourServerMDNS", this, kZLogDebug, "~ZBonjourServerMDNS %p", this); }

void* ZBonjourServerMDNS::conformsTo(ZClassName name) {
    return ZConformsToChain<ZBonjourServerMDNS, ZObject, ZBonjourServer>(this, name);
}

bool ZBonjourServerMDNS::isAvailable() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_isReady;
}

void ZBonjourServerMDNS::addInFlight(ZObject* object) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_inFlight.emplace_back(object);
}

void ZBonjourServerMDNS::removeInFlight(ZObject* object) {
    ZRef<ZObject> last;  // released after the lock, in case it was the last reference
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        auto found = std::find_if(m_inFlight.begin(), m_inFlight.end(),
                                  [object](const ZRef<ZObject>& entry) { return entry.get() == object; });
        if (found == m_inFlight.end())
            return;
        last = std::move(*found);
        m_inFlight.erase(found);
    }
}

void ZBonjourServerMDNS::parkForRelease(ZObject* object) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_releaseList.emplace_back(object);
}

void ZBonjourServerMDNS::addReference(const void* owner, void* reference) {
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        m_references[owner] = reference;
    }
    referencesChanged();
}

void ZBonjourServerMDNS::removeReference(const void* owner) {
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        m_references.erase(owner);
    }
    referencesChanged();
}
