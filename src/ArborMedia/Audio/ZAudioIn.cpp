#include "ArborMedia/Audio/ZAudioIn.h"

#include "ArborMedia/Audio/ZAudioDevice.h"

Z_DEFINE_CLASS_NAME(ZAudioIn);

ZAudioIn::ZAudioIn() = default;

ZAudioIn::~ZAudioIn() = default;

void* ZAudioIn::conformsTo(ZClassName name) { return ZConformsToChain<ZAudioIn, ZObject>(this, name); }

ZRef<ZAudioDevice> ZAudioIn::device() { return nullptr; }
