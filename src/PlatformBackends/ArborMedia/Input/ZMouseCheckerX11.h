// ZMouseCheckerX11: whether a mouse is attached, and when that changes. A
// mouse is a slave pointer device of the X server that is not an XTEST
// device (the fake devices of input injection). Device arrivals and
// removals come in as the window message 537 with wParam 0x8000 (arrival)
// or 0x8004 (removal), which the pointer event handler sends when the
// server's device hierarchy changes; every such message runs the test
// again, logs "mouse presence changed to [%d]." and fires the presence
// listeners with 1 or 0, also when nothing changed.
//
// The process's one checker is sharedChecker (registered as a single class);
// it reads the display DISPLAY names. Log tag "MouseChecker". Any thread.
#pragma once

#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"
#include "ArborFoundation/System/MWindowMessageProcessor.h"

struct _XDisplay;

// The device-change window message and its two kinds.
inline constexpr uint32_t kZWindowMessageDeviceChange = 537;
inline constexpr uint64_t kZDeviceArrival = 0x8000;
inline constexpr uint64_t kZDeviceRemoveComplete = 0x8004;

class ZMouseCheckerX11 : public ZObject, public MWindowMessageProcessor {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();
    static ZRef<ZMouseCheckerX11> sharedChecker();

    // Its own name, the ZObject answers, "MWindowMessageProcessor".
    void* conformsTo(ZClassName name) override;

    bool isMousePresent();
    // Device changes run the presence test again; never consumed.
    bool processWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam) override;

    // True when the display has a slave pointer that is not an XTEST device;
    // false also when the devices cannot be listed (logged at level 1).
    static bool hasRealPointer(_XDisplay* display);
    // Whether the device carries the "XTEST Device" property.
    static bool isXTestDevice(_XDisplay* display, int deviceID);

    ZCallbackList presenceListeners;  // fired with 1 or 0

protected:
    ZMouseCheckerX11();
    ~ZMouseCheckerX11() override;

private:
    // Opens DISPLAY for one test and closes it again.
    static bool testPresence();

    std::mutex m_lock;  // guards m_isMousePresent
    bool m_isMousePresent = false;
};
