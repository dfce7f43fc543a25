#include "ArborFoundation/RunLoop/ZSocketPoll.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZSocketPoll);

void* ZSocketPoll::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZSocketPoll*>(this);
    return ZObject::conformsTo(name);
}

ZRef<ZSocketPoll> ZSocketPoll::create() {
    return ZCreateInstance<ZSocketPoll>();
}

bool ZSocketPoll::canWakeUp() { return false; }
void ZSocketPoll::wakeUp() {}
