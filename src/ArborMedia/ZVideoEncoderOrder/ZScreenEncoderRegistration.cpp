// Registers the run-length and progressive screen encoders as video encoders.
//
// The registry puts each implementation of equal priority right after the
// first one registered, so the chain reads: first, last, ..., second. The
// screen encoders must follow the tile codec in the order tile codec,
// progressive, run-length; this file's folder sorts after the tile codec's,
// so it is linked (and its registrations run) after it, and it registers the
// run-length encoder before the progressive one.
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborMedia/ScreenEncoder/ProgressiveEncoder.h"
#include "ArborMedia/ScreenEncoder/TLPRLEEncoder.h"

Z_REGISTER_IMPLEMENTATION(TLPRLEEncoder, ZMediaTransform::VideoEncoder,
                          []() -> ZRef<ZObject> { return TLPRLEEncoder::create(); }, 1);
Z_REGISTER_IMPLEMENTATION(ProgressiveEncoder, ZMediaTransform::VideoEncoder,
                          []() -> ZRef<ZObject> { return ProgressiveEncoder::create(); }, 1);
