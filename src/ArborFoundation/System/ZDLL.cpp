#include "ArborFoundation/System/ZDLL.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZDLL);

ZRef<ZDLL> ZDLL::dll() { return ZCreateInstance<ZDLL>(); }

void* ZDLL::conformsTo(ZClassName name) { return ZConformsToChain<ZDLL, ZObject>(this, name); }

ZResult ZDLL::load(const ZString*) { return kZErrFail; }

void* ZDLL::symbol(const ZString*) const { return nullptr; }

void* ZDLL::symbolWithOrdinal(uint32_t) const { return nullptr; }
