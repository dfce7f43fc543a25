#include "ArborFoundation/Sessions/ZSystemSessionsManager.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZSystemSessionsManager);

const char kZSystemSessionsChangedNotification[] = "kZSystemSessionsChangedNotification";
const char kZConsoleSessionChangedNotification[] = "kZConsoleSessionChangedNotification";
const char kZConsoleSessionCurrent[] = "kZConsoleSessionCurrent";
const char kZConsoleSessionLastValid[] = "kZConsoleSessionLastValid";

ZRef<ZSystemSessionsManager> ZSystemSessionsManager::sharedManager() {
    return ZSharedInstance<ZSystemSessionsManager>();
}
