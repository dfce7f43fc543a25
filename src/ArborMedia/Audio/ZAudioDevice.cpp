#include "ArborMedia/Audio/ZAudioDevice.h"

Z_DEFINE_CLASS_NAME(ZAudioDevice);

ZAudioDevice::ZAudioDevice() = default;

ZAudioDevice::~ZAudioDevice() = default;

void* ZAudioDevice::conformsTo(ZClassName name) { return ZConformsToChain<ZAudioDevice, ZObject>(this, name); }

ZResult ZAudioDevice::firstReservedOperation() { return kZErrNotImplemented; }

ZResult ZAudioDevice::secondReservedOperation() { return kZErrNotImplemented; }
