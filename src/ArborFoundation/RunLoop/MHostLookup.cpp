#include "ArborFoundation/RunLoop/MHostLookup.h"

Z_DEFINE_CLASS_NAME(MHostLookup);

const char kZHostLookupImplementationName[] = "ZSocketAddressResolver";
