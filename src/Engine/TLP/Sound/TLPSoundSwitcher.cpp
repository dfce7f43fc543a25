#include "Engine/TLP/Sound/TLPSoundSwitcher.h"

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborMedia/Audio/ZAudioDevice.h"
#include "ArborMedia/Audio/ZAudioDevices.h"

Z_DEFINE_CLASS_NAME(TLPSoundSwitcher);
Z_REGISTER_CLASS(TLPSoundSwitcher, &TLPSoundSwitcher::create);

namespace {
constexpr char kTag[] = "TLPSoundSwitcher";
}  // namespace

ZRef<ZObject> TLPSoundSwitcher::create() { return ZRef<ZObject>(new TLPSoundSwitcher); }

ZRef<TLPSoundSwitcher> TLPSoundSwitcher::shared() { return ZSharedInstance<TLPSoundSwitcher>(); }

TLPSoundSwitcher::~TLPSoundSwitcher() = default;

void* TLPSoundSwitcher::conformsTo(ZClassName name) { return ZConformsToChain<TLPSoundSwitcher, ZObject>(this, name); }

int64_t TLPSoundSwitcher::useCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_useCount;
}

ZResult TLPSoundSwitcher::prepareDevices() {
    // The device list is all this system has to ready; it keeps no device.
    ZRef<ZAudioDevices> devices = ZAudioDevices::create();
    return kZOK;
}

ZResult TLPSoundSwitcher::switchOn(ZRef<ZAudioDevice>& device) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_useCount == 0) {
        const ZResult prepared = prepareDevices();
        if (prepared.failed()) {
            ZLog(kTag, nullptr, kZLogDebug, "failed to switch on");
            return prepared;
        }
    } else if (!m_device) {
        ZLog(kTag, nullptr, kZLogDebug, "failed to switch on");
        return kErrSwitchOn;
    }
    ZLog(kTag, nullptr, kZLogDebug, "switched on");
    device = m_device;
    ++m_useCount;
    return kZOK;
}

void TLPSoundSwitcher::switchOff() {
    ZRef<ZAudioDevice> restore;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_useCount <= 0)
            return;  // unmatched: nothing is switched on
        if (--m_useCount > 0)
            return;
        ZLog(kTag, nullptr, kZLogDebug, "switched off");
        if (!m_savedDefaultDevice)
            return;
        restore = std::move(m_savedDefaultDevice);
        m_device = nullptr;
    }
    ZLog(kTag, nullptr, kZLogDebug, "Setting back default audio device");
    (void)ZCheckResult(restore->firstReservedOperation());  // logged; nothing else can be done
}
