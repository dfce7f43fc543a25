// TLPSoundSwitcher: counts the users of the capture device. It hands each
// user the device to capture from and, after the last user, makes a saved
// device the system's default again. On this system it never holds a
// device: it hands out none and has nothing to set back.
//
// One shared instance, from the class registry by name. Any thread; m_lock
// guards every field and is taken inside the splitter's lock.
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZAudioDevice;

class TLPSoundSwitcher : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Failure of switchOn while in use without a device.
    static constexpr int32_t kErrSwitchOn = -10113;

    // The registry's creator.
    static ZRef<ZObject> create();
    // The process's shared switcher, created on the first request; null
    // after the registry has shut down.
    static ZRef<TLPSoundSwitcher> shared();

    void* conformsTo(ZClassName name) override;

    // Counts one more user and stores the device to capture from (null: the
    // default) in device. kZOK, or a failure with nothing counted.
    ZResult switchOn(ZRef<ZAudioDevice>& device);
    // Counts one user less; after the last one the saved default device is
    // set back.
    void switchOff();

    int64_t useCount();

protected:
    TLPSoundSwitcher() = default;
    ~TLPSoundSwitcher() override;

    // Readies the device side for the first user.
    virtual ZResult prepareDevices();

private:
    std::mutex m_lock;  // guards every field
    int64_t m_useCount = 0;
    ZRef<ZAudioDevice> m_savedDefaultDevice;  // made the default again after the last user
    ZRef<ZAudioDevice> m_device;              // handed to users
};
