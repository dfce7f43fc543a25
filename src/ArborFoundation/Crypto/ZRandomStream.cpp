#include "ArborFoundation/Crypto/ZRandomStream.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZRandomStream);

ZRandomStream::~ZRandomStream() = default;

void* ZRandomStream::conformsTo(ZClassName name) { return ZConformsToChain<ZRandomStream, ZInputStream>(this, name); }

ZRef<ZRandomStream> ZRandomStream::create() { return ZCreateInstance<ZRandomStream>(); }

ZResult ZRandomStream::waitForData(double) { return kZOK; }
