#include "ArborFoundation/Sessions/ZSystemAuth.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZSystemAuth);

ZRef<ZSystemAuth> ZSystemAuth::create() { return ZCreateInstance<ZSystemAuth>(); }
