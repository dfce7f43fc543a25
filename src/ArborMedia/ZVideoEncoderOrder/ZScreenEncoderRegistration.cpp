// Registers the video encoders in the order the video server searches them:
// the hardware H.264 encoder, the software one, then the tile codec,
// progressive and run-length.
//
// The registry makes the first implementation of a priority the head and puts
// each later one of equal priority right after the head, so the chain reads:
// first, last, ..., second. Registering everything here, in one file, keeps
// that order whatever order the other objects are linked in: the hardware
// H.264 encoder first, then the others in reverse order.
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborMedia/Media/ZMFH264Encoder.h"
#include "ArborMedia/Media/ZOpenH264Encoder.h"
#include "ArborMedia/ScreenEncoder/ProgressiveEncoder.h"
#include "ArborMedia/ScreenEncoder/TLPRLEEncoder.h"
#include "ArborMedia/ZVS/TLPZVSEncoder.h"

Z_REGISTER_IMPLEMENTATION(ZMFH264Encoder, ZMediaTransform::VideoEncoder,
                          []() -> ZRef<ZObject> { return ZMFH264Encoder::create(); }, 1);
Z_REGISTER_IMPLEMENTATION(TLPRLEEncoder, ZMediaTransform::VideoEncoder,
                          []() -> ZRef<ZObject> { return TLPRLEEncoder::create(); }, 1);
Z_REGISTER_IMPLEMENTATION(ProgressiveEncoder, ZMediaTransform::VideoEncoder,
                          []() -> ZRef<ZObject> { return ProgressiveEncoder::create(); }, 1);
Z_REGISTER_IMPLEMENTATION(TLPZVSEncoder, ZMediaTransform::VideoEncoder,
                          []() -> ZRef<ZObject> { return TLPZVSEncoder::create(); }, 1);
Z_REGISTER_IMPLEMENTATION(ZOpenH264Encoder, ZMediaTransform::VideoEncoder,
                          []() -> ZRef<ZObject> { return ZOpenH264Encoder::create(); }, 1);
