#include "ArborFoundation/App/ZInstanceChecker.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZInstanceChecker);

ZRef<ZInstanceChecker> ZInstanceChecker::instanceChecker() { return ZCreateInstance<ZInstanceChecker>(); }
