#include "ArborMedia/MediaRuntime/ZMFStandInRuntime.h"

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <wels/codec_api.h>

#include "ArborMedia/MediaRuntime/ZMFAACTransformLibav.h"
#include "ArborMedia/MediaRuntime/ZMFH264TransformOpenH264.h"
#include "ArborMedia/MediaRuntime/ZMFRuntime.h"

namespace {

// The class id the stand-in H.264 encoder is made by.
constexpr ZMFGuid kStandInH264Clsid = ZMFOwnGuid(0x0A02);

bool hasAACEncoder() { return avcodec_find_encoder(AV_CODEC_ID_AAC) != nullptr; }

bool hasH264Encoder() {
    ISVCEncoder* encoder = nullptr;
    if (WelsCreateSVCEncoder(&encoder) != 0 || !encoder)
        return false;
    WelsDestroySVCEncoder(encoder);
    return true;
}

}  // namespace

ZRef<ZMFRuntime> ZMFStandInRuntime() {
    const bool hasAAC = hasAACEncoder();
    const bool hasH264 = hasH264Encoder();
    if (!hasAAC && !hasH264)
        return nullptr;
    ZRef<ZMFRuntime> runtime = ZMFRuntime::create();
    if (hasAAC)
        (void)ZMFAACTransformLibav::addTo(runtime.get(), /*isRecording=*/false);  // nobody reads the record
    if (hasH264) {
        ZMFH264StandInOptions options;
        options.clsid = kStandInH264Clsid;
        options.friendlyName = u"OpenH264 Encoder MFT";
        options.isRecording = false;
        (void)ZMFH264TransformOpenH264::addTo(runtime.get(), options);  // nobody reads the record
    }
    return runtime;
}
