#include "ArborMedia/Capture/ZVideoIn.h"

Z_DEFINE_CLASS_NAME(ZVideoIn);

ZVideoIn::~ZVideoIn() = default;

void* ZVideoIn::conformsTo(ZClassName name) { return ZConformsToChain<ZVideoIn, ZObject>(this, name); }
