#include "ArborModules/Network/ZNetIfaceList.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZNetIfaceList);

ZRef<ZNetIfaceList> ZNetIfaceList::create() { return ZCreateInstance<ZNetIfaceList>(); }
