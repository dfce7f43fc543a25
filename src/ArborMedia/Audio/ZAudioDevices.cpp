#include "ArborMedia/Audio/ZAudioDevices.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborMedia/Audio/ZAudioDevice.h"

Z_DEFINE_CLASS_NAME(ZAudioDevices);

namespace {

ZRef<ZArray> filtered(ZRef<ZArray> all, bool (ZAudioDevice::*test)()) {
    if (!all)
        return nullptr;
    ZRef<ZMutableArray> out = ZMutableArray::array();
    for (uint64_t i = 0; i < all->count(); ++i) {
        ZAudioDevice* device = ZConformsTo<ZAudioDevice>(all->objectAtIndexUnretained(i));
        if (device && (device->*test)() && out->addObject(device).failed())
            return nullptr;
    }
    return out;
}

}  // namespace

ZAudioDevices::ZAudioDevices() = default;

ZAudioDevices::~ZAudioDevices() = default;

ZRef<ZAudioDevices> ZAudioDevices::create() {
    return ZCreateInstance<ZAudioDevices>();
}

void* ZAudioDevices::conformsTo(ZClassName name) { return ZConformsToChain<ZAudioDevices, ZObject>(this, name); }

ZRef<ZArray> ZAudioDevices::inputDevices() { return filtered(allDevices(), &ZAudioDevice::hasInputs); }

ZRef<ZArray> ZAudioDevices::outputDevices() { return filtered(allDevices(), &ZAudioDevice::hasOutputs); }
