#include "ArborFoundation/Streams/ZStream.h"

Z_DEFINE_CLASS_NAME(ZStream);

ZStream::~ZStream() = default;

void* ZStream::conformsTo(ZClassName name) { return ZConformsToChain<ZStream, ZObject, MCancellable>(this, name); }
