#include "ArborModules/Sockets/ZProxySettings.h"

#include <mutex>
#include <utility>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborModules/Sockets/ZProxyInfo.h"

Z_DEFINE_CLASS_NAME(ZProxySettings);

namespace {

// The current settings and the lock that guards them. Never destroyed, so a
// thread still running at exit never meets a dead lock; the settings object
// itself is released when replaced.
struct CurrentSettings {
    std::mutex lock;
    ZRef<ZProxySettings> settings;  // guarded by lock
};

CurrentSettings& current() {
    static CurrentSettings* s_current = new CurrentSettings;
    return *s_current;
}

}  // namespace

void* ZProxySettings::conformsTo(ZClassName name) { return ZConformsToChain<ZProxySettings, ZObject>(this, name); }

ZRef<ZProxySettings> ZProxySettings::currentSettings() {
    CurrentSettings& state = current();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.settings;
}

void ZProxySettings::setCurrentSettings(ZProxySettings* settings) {
    ZRef<ZProxySettings> replaced(settings);
    CurrentSettings& state = current();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        std::swap(replaced, state.settings);
    }
    // The old object is released here, outside the lock.
}

ZRef<ZProxySettings> ZProxySettings::systemSettings() {
    ZRef<ZObject> object = ZClassFactory::shared()->createInstance(true, kClassName);
    return ZRef<ZProxySettings>(ZConformsTo<ZProxySettings>(object));
}
