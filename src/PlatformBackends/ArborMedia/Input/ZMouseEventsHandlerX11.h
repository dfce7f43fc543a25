// ZMouseEventsHandlerX11: the one pointer watch of the process for all
// cursor monitors. While at least one monitor is a client, a thread
// ("MouseEventsHandlerX11") with a connection of its own to the display
// DISPLAY names listens for:
//   XInput 2 raw motion on the root window: moves of real devices (not the
//     XTEST devices of input injection) make the pointer's position
//     pending; a burst of moves reaches the position listeners as one
//     position, the last, and a move back to the position last delivered
//     is no news;
//   XFixes cursor changes: fired to the cursor-change listeners;
//   device hierarchy changes: handed to the shared mouse checker as the
//     device-change message 537.
// When XInput 2 or XFixes is missing the hook-failure listeners are fired
// and no position or cursor change ever arrives.
//
// Position listeners get a ZValue with the ZPoint; the others no argument.
// Listeners run on the handler's thread, with no lock held. The first client
// also wakes a sleeping display with a relative move of (0, 0).
//
// sharedHandler: the registry's single instance. Log tag
// "MouseEventsHandler". addClient and removeClient: any thread.
#pragma once

#include <memory>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"
#include "ArborFoundation/Values/ZGeometry.h"

class ZThread;

class ZMouseEventsHandlerX11 : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();
    static ZRef<ZMouseEventsHandlerX11> sharedHandler();

    void* conformsTo(ZClassName name) override;

    // Counts one more client; the first starts the thread. Always kZOK.
    ZResult addClient();
    // Counts one client less; the last stops the thread and waits for it.
    void removeClient();

    ZCallbackList positionListeners;
    ZCallbackList cursorChangeListeners;
    ZCallbackList hookFailureListeners;

protected:
    ZMouseEventsHandlerX11();
    ~ZMouseEventsHandlerX11() override;

private:
    struct Native;
    // The thread's body: opens the display, selects the events, loops until
    // stopped.
    void watchLoop();
    // Stops and joins the thread; m_clientLock held.
    void stopThreadLocked();

    std::mutex m_clientLock;  // guards m_clients, m_thread
    int64_t m_clients = 0;
    ZRef<ZThread> m_thread;
    std::unique_ptr<Native> m_native;  // the wake pipe (any thread), the rest the thread's own
};
