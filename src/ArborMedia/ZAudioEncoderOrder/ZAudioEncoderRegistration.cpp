// Registers the audio encoders in the order the sound channel tries them:
// AAC on the media runtime, then Opus. The registry puts each later
// registration of equal priority right after the head, so registering both
// here, in one file, keeps that order whatever order the objects are linked
// in.
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborMedia/Audio/ZMFAACEncoder.h"
#include "ArborMedia/Audio/ZOpusEncoder.h"

Z_REGISTER_IMPLEMENTATION(ZMFAACEncoder, ZMediaTransform::AudioEncoder,
                          []() -> ZRef<ZObject> { return ZMFAACEncoder::create(); }, 1);
Z_REGISTER_IMPLEMENTATION(ZOpusEncoder, ZMediaTransform::AudioEncoder,
                          []() -> ZRef<ZObject> { return ZOpusEncoder::create(); }, 1);
