#include "ArborMedia/Audio/ZAudioOut.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborMedia/Media/ZMediaType.h"

Z_DEFINE_CLASS_NAME(ZAudioOut);

ZAudioOut::ZAudioOut() = default;

ZAudioOut::~ZAudioOut() = default;

ZRef<ZAudioOut> ZAudioOut::create() { return ZCreateInstance<ZAudioOut>(); }

void* ZAudioOut::conformsTo(ZClassName name) { return ZConformsToChain<ZAudioOut, ZObject, MMediaDest>(this, name); }

ZResult ZAudioOut::setDevice(ZAudioDevice* /*device*/) { return kZErrNotImplemented; }

ZRef<ZAudioDevice> ZAudioOut::device() { return nullptr; }

ZRef<ZArray> ZAudioOut::supportedInputTypes() {
    ZRef<ZMediaType> pcm = ZMediaType::pcmType(2, 44100, 16);
    if (!pcm)
        return nullptr;
    ZRef<ZMutableArray> types = ZMutableArray::array();
    if (types->addObject(pcm.get()).failed())
        return nullptr;
    return types;
}

double ZAudioOut::volume() { return -1.0; }

ZResult ZAudioOut::setVolume(double /*volume*/) { return kZErrFail; }
