#include "ArborMedia/Displays/TLDisplayManager.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborMedia/Displays/TLDisplayConfig.h"
#include "ArborMedia/Displays/TLDisplayMode.h"

Z_DEFINE_CLASS_NAME(TLDisplayManager);

ZRef<TLDisplayManager> TLDisplayManager::create() { return ZCreateInstance<TLDisplayManager>(); }

TLDisplayManager::TLDisplayManager() : m_config(TLDisplayConfig::config()) {}

TLDisplayManager::~TLDisplayManager() = default;

void* TLDisplayManager::conformsTo(ZClassName name) {
    return ZConformsToChain<TLDisplayManager, ZObject>(this, name);
}

ZRef<TLDisplayConfig> TLDisplayManager::currentConfig() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_config;
}

void TLDisplayManager::addListener(ZRef<ZSelector> listener) {
    if (!listener)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_listeners.push_back(std::move(listener));
}

void TLDisplayManager::removeListenersWithTarget(const MObject* target) {
    std::vector<ZRef<ZSelector>> removed;  // released after the lock
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::erase_if(m_listeners, [&](ZRef<ZSelector>& listener) {
        if (!listener->hasTarget(target))
            return false;
        removed.push_back(std::move(listener));
        return true;
    });
}

ZResult TLDisplayManager::restoreOriginalModes() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const std::vector<std::pair<uint32_t, uint32_t>> saved = m_savedModes;
    for (const auto& [displayId, modeId] : saved) {
        ZRef<TLDisplayMode> mode = m_config->modeOfDisplay(displayId, modeId);
        if (!mode)
            continue;
        // A mode that cannot be put back is logged by applyMode; the others
        // are still restored.
        (void)applyMode(displayId, mode.get());
    }
    return kZOK;
}

void TLDisplayManager::saveCurrentModeLocked(uint32_t displayId) {
    for (const auto& saved : m_savedModes) {
        if (saved.first == displayId)
            return;
    }
    ZRef<TLDisplayInfo> display = m_config->displayWithId(displayId);
    if (display)
        m_savedModes.emplace_back(displayId, display->currentModeId());
}

void TLDisplayManager::setCurrentConfig(ZRef<TLDisplayConfig> config) {
    ZRef<TLDisplayConfig> previous;  // released after the lock
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    previous = std::move(m_config);
    m_config = std::move(config);
}

void TLDisplayManager::notifyListeners() {
    std::vector<ZRef<ZSelector>> listeners;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        listeners = m_listeners;
    }
    if (listeners.empty())
        return;
    // Keeps the manager alive across the calls, whatever a listener drops.
    ZRef<TLDisplayManager> self(this);
    for (const ZRef<ZSelector>& listener : listeners)
        (void)listener->perform(ZSelectorArg(static_cast<MObject*>(this)));  // listeners answer nothing we use
}
