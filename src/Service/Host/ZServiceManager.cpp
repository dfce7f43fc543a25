#include "Service/Host/ZServiceManager.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <cstring>

#include "ArborFoundation/Text/ZString.h"
#include "Service/Host/ZServiceManagerSupervisor.h"
#include "Service/Host/ZServiceManagerSystemd.h"

Z_DEFINE_CLASS_NAME(ZServiceManager);

ZRef<ZServiceManager> ZServiceManager::managerForService(const ZString* serviceName, const ZString* displayName) {
    if (!serviceName)
        return nullptr;
    const char* dryRun = std::getenv(kZServiceManagerDryRunVariable);
    const bool isDryRun = dryRun && std::strcmp(dryRun, "1") == 0;
    const char* chosen = std::getenv(kZServiceManagerVariable);
    const bool isSystemdChosen = chosen && std::strcmp(chosen, "systemd") == 0;
    if (isDryRun || isSystemdChosen || sd_booted() > 0)
        return ZServiceManagerSystemd::create(serviceName, displayName, isDryRun);
    return ZServiceManagerSupervisor::create(serviceName, displayName);
}

ZServiceManager::ZServiceManager(const ZString* serviceName, const ZString* displayName)
    : m_serviceName(const_cast<ZString*>(serviceName)), m_displayName(const_cast<ZString*>(displayName)) {}

ZServiceManager::~ZServiceManager() = default;

void* ZServiceManager::conformsTo(ZClassName name) { return ZConformsToChain<ZServiceManager, ZObject>(this, name); }

const ZString* ZServiceManager::displayName() const {
    return m_displayName ? m_displayName.get() : m_serviceName.get();
}
