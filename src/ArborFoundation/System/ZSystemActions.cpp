#include "ArborFoundation/System/ZSystemActions.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZSystemActions);

ZRef<ZSystemActions> ZSystemActions::create() { return ZCreateInstance<ZSystemActions>(); }
