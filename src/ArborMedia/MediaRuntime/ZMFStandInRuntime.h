// ZMFStandInRuntime: the media runtime the programs use where the system has
// no media framework of its own: an in-process ZMFRuntime offering the
// encoders this build carries, each only when its library can make one:
// - AAC (ZMFAACTransformLibav) when libavcodec has an AAC encoder;
// - H.264 (ZMFH264TransformOpenH264, synchronous, enumerated as a hardware
//   transform under a class id of its own) when OpenH264 makes an encoder.
// Null when neither is there: the runtime is then missing, as the system's
// would be. The transforms keep no record of what they receive.
//
// Any thread.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZMFRuntime;

ZRef<ZMFRuntime> ZMFStandInRuntime();
