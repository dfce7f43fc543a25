// TLDisplayManagerX11: the display manager over RandR, registered as the
// implementation of "TLDisplayManager".
//
// Display changes arrive as the helper window's display-change message; each
// one posts a reload to the main thread, and only the last reload of a burst
// re-enumerates and tells the listeners. Mode changes set the monitor's CRTC
// to the RandR mode (growing or shrinking the screen to fit) on a connection
// of their own; nothing is persisted, so restoreOriginalModes puts the modes
// back at the end.
//
// Threads: as TLDisplayManager; processWindowMessage runs on the helper
// window's thread, the reloads on the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "ArborFoundation/System/MWindowMessageProcessor.h"
#include "ArborMedia/Displays/TLDisplayManager.h"

class ZFakeWindow;

class TLDisplayManagerX11 : public TLDisplayManager, public MWindowMessageProcessor {
    Z_DECLARE_CLASS();

public:
    // The registry's creator: a manager of $DISPLAY listening through the
    // shared helper window.
    static ZRef<ZObject> create();
    // A manager of the display (null: $DISPLAY) that listens through the
    // window (null: the shared helper window).
    static ZRef<TLDisplayManagerX11> createWithDisplay(const char* displayName, ZRef<ZFakeWindow> window);

    void* conformsTo(ZClassName name) override;

    void startListening() override;
    void stopListening() override;
    ZResult applyMode(uint32_t displayId, const TLDisplayMode* mode) override;

    // The display-change message: counts it and posts a reload to the main
    // thread. Never consumes the message.
    bool processWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam) override;

    // Reloads done so far (each a full enumeration), for the tests.
    int64_t reloadCount() const;

protected:
    explicit TLDisplayManagerX11(const char* displayName, ZRef<ZFakeWindow> window);
    ~TLDisplayManagerX11() override;

private:
    // Main thread: the last pending reload of a burst re-enumerates.
    void reloadConfig();
    // Sets the CRTC of the monitor to the mode: kZOK or kZErrFail.
    ZResult changeMode(uint32_t displayId, const TLDisplayMode& mode);
    const char* displayNameOrNull() const { return m_displayName.empty() ? nullptr : m_displayName.c_str(); }

    const std::string m_displayName;   // empty: $DISPLAY
    ZRef<ZFakeWindow> m_windowToUse;   // given at creation, or null for the shared one
    // Guarded by m_lock:
    ZRef<ZFakeWindow> m_window;        // set while listening
    int64_t m_pendingChanges = 0;      // messages whose reload has not run
    int64_t m_reloadCount = 0;
};
