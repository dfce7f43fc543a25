// ZDDManager: keeps one duplication processor per display and fans each of
// its frames out to every ZVideoInDD subscribed to that display. A display
// has a processor exactly while it has a subscriber (or until the processor
// fails, which fails every subscriber of the display). A late subscriber is
// given the display's last frame at once.
//
// The process shares one (sharedManager, registered as "ZDDManager"); tests
// make their own over a duplication factory and a display finder.
//
// Threads: any. m_lock guards the tables; processors and video inputs are
// called with it released.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Values/ZGeometry.h"

class ZDDProcessor;
class ZDesktopDuplication;
class ZVideoInDD;

class ZDDManager : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A new duplication back end, or null.
    using DuplicationFactory = ZRef<ZDesktopDuplication> (*)();
    // The display's physical rectangle, empty when the display is unknown.
    using DisplayFinder = ZIntRect (*)(uint32_t displayId);
    // Nanoseconds of a monotonic clock.
    using Clock = int64_t (*)();

    static ZRef<ZObject> create();
    static ZRef<ZDDManager> sharedManager();
    // Null arguments take the registered back end, the display manager's
    // configuration and the monotonic clock.
    static ZRef<ZDDManager> managerWithFactory(DuplicationFactory factory, DisplayFinder displays, Clock clock);

    // True when the back end has what duplication needs (asked once).
    bool isAvailable() const { return m_isAvailable; }
    ZIntRect displayRect(uint32_t displayId) const;
    Clock clock() const { return m_clock; }

    // kZErrFail for a null input or an unavailable manager.
    ZResult addConsumer(ZVideoInDD* videoIn, uint32_t displayId);
    void removeConsumer(ZVideoInDD* videoIn, uint32_t displayId);

    // From a processor's thread.
    void processorDidReceiveFrame(ZDDProcessor* processor, bool isNewImage, bool isShapeUpdated,
                                  bool isPositionUpdated);
    void processorDidFail(ZDDProcessor* processor, uint32_t displayId, int32_t code);

    // The display's processor, or null.
    ZRef<ZDDProcessor> processorForDisplay(uint32_t displayId);

    void* conformsTo(ZClassName name) override;

protected:
    ZDDManager(DuplicationFactory factory, DisplayFinder displays, Clock clock);
    ~ZDDManager() override;

private:
    const DuplicationFactory m_factory;
    const DisplayFinder m_displays;
    const Clock m_clock;
    bool m_isAvailable = false;  // set once at creation

    std::mutex m_lock;  // guards the two tables
    std::map<uint32_t, std::vector<ZRef<ZVideoInDD>>> m_consumers;
    std::map<uint32_t, ZRef<ZDDProcessor>> m_processors;
};
