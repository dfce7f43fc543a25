#include "ArborFoundation/Sessions/ZSystemSessionDesktopHelper.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZSystemSessionDesktopHelper);

ZRef<ZSystemSessionDesktopHelper> ZSystemSessionDesktopHelper::sharedHelper() {
    return ZSharedInstance<ZSystemSessionDesktopHelper>();
}
