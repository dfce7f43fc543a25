#include "ArborFoundation/Values/ZNull.h"

#include <new>

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZNull);
Z_REGISTER_CLASS(ZNull, &ZNull::create);

ZRef<ZNull> ZNull::null() { return ZSharedInstance<ZNull>(); }

ZRef<ZObject> ZNull::create() { return ZRef<ZObject>(new ZNull); }

bool ZNull::isEqual(const ZObject* other) const { return other == this; }

uint64_t ZNull::hash() const { return 0; }

void* ZNull::conformsTo(ZClassName name) { return ZConformsToChain<ZNull, ZObject>(this, name); }
