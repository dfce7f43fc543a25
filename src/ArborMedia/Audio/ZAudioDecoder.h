// ZAudioDecoder: the base of the audio decoders, found through the class
// registry under "ZAudioDecoder". It adds nothing to ZMediaTransform but its
// name, which it answers before the base's.
//
// Threads: as ZMediaTransform; each decoder is used by one thread at a time.
#pragma once

#include "ArborMedia/Media/ZMediaTransform.h"

class ZAudioDecoder : public ZMediaTransform {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override;

protected:
    ZAudioDecoder();
    ~ZAudioDecoder() override;
};
