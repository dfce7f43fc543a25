// TLDisplayManager: owns the current display configuration, replaces it when
// the system reports a display change and tells its listeners, changes a
// display's mode on request and puts back, at the end, the modes the
// displays had before the first change made through this manager.
//
// The platform back end registered under "TLDisplayManager" enumerates the
// monitors, listens for changes and changes modes. Creating a manager
// enumerates the monitors, so create() is also how a fresh snapshot is taken.
//
// Threads: currentConfig, addListener, removeListenersWithTarget, applyMode
// and restoreOriginalModes may be called from any thread; one recursive lock
// serialises them with the reload. Listeners are performed on the main
// thread after a reload, with the lock released, each with the manager as
// its argument.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class TLDisplayConfig;
class TLDisplayMode;
class ZSelector;

class TLDisplayManager : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }

    // A new manager of the first registered implementation, with a freshly
    // enumerated configuration; null when none can be made.
    static ZRef<TLDisplayManager> create();

    void* conformsTo(ZClassName name) override;

    // The latest snapshot.
    ZRef<TLDisplayConfig> currentConfig() const;
    // Appends a listener; the manager keeps it.
    void addListener(ZRef<ZSelector> listener);
    // Drops every listener whose target is the object, keeping the order of
    // the rest.
    void removeListenersWithTarget(const MObject* target);

    // Starts and stops following display changes; both idempotent.
    virtual void startListening() = 0;
    virtual void stopListening() = 0;
    // Changes the display's mode: kZOK, or kZErrFail (display id 0, an
    // unknown display or mode, a refused change). The first call for a
    // display records its mode then for restoreOriginalModes.
    virtual ZResult applyMode(uint32_t displayId, const TLDisplayMode* mode) = 0;
    // Applies each recorded mode that the current configuration still
    // knows, in the order recorded; the records stay. Always kZOK.
    virtual ZResult restoreOriginalModes();

protected:
    TLDisplayManager();
    ~TLDisplayManager() override;

    // Records the display's current mode unless one is recorded already;
    // the lock is held.
    void saveCurrentModeLocked(uint32_t displayId);
    // Replaces the current configuration (the back end's enumeration).
    void setCurrentConfig(ZRef<TLDisplayConfig> config);
    // Performs every listener with the manager, outside the lock.
    void notifyListeners();

    // Guards every field below; back ends take it for their own fields too.
    mutable std::recursive_mutex m_lock;

private:
    ZRef<TLDisplayConfig> m_config;
    // Display id and the mode id it had before the first change, in the
    // order recorded.
    std::vector<std::pair<uint32_t, uint32_t>> m_savedModes;
    std::vector<ZRef<ZSelector>> m_listeners;
};
