#include "ArborFoundation/RunLoop/ZSocketPoll.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZSocketPoll);

void* ZSocketPoll::conformsTo(ZClassName name) { return ZConformsToChain<ZSocketPoll, ZObject>(this, name); }

ZRef<ZSocketPoll> ZSocketPoll::create() {
    return ZCreateInstance<ZSocketPoll>();
}

bool ZSocketPoll::canWakeUp() { return false; }
void ZSocketPoll::wakeUp() {}
