// ZFakeWindow: the process's hidden helper window. Other parts of the agent
// subscribe to message numbers; each message the window receives is handed to
// the subscribers of its number, in subscription order.
//
// The class itself keeps the title and the subscriptions and has no window;
// the platform back end registered under "ZFakeWindow" adds the native window
// and delivers its messages through dispatchMessage. Used as a process-wide
// shared instance (shared()).
//
// Any thread may subscribe, unsubscribe, change the title or read the handle;
// one lock serialises them. Dispatch holds the lock except while it calls an
// observer, so an observer may subscribe or unsubscribe from its callback.
// Observers are not retained: a subscriber unsubscribes before it goes away.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class MWindowMessageProcessor;
class ZString;

// The message a second copy of the agent sends the first to bring it forward.
inline constexpr uint32_t kZWindowMessageApp = 0x8000;
// The screen's layout or a display's mode changed (wParam: bits per pixel,
// lParam: the screen's width in the low and height in the high 16 bits).
inline constexpr uint32_t kZWindowMessageDisplayChange = 126;

class ZFakeWindow : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The process's shared instance (the registered back end), or null.
    static ZRef<ZFakeWindow> shared();
    // A window-less instance: subscriptions and title only.
    static ZRef<ZFakeWindow> create();

    void* conformsTo(ZClassName name) override;

    // The native window's handle, 0 without a window.
    uint64_t windowHandle() const;
    // A new text "TLHelperWindow", the class name other copies look for.
    static ZRef<ZString> windowClassName();
    // The current title; "Helper Window" at construction.
    ZRef<ZString> title() const;
    // Null gives kZErrFail. With a window the native title is changed first;
    // when that fails the result is kZErrFail and the old title stays.
    ZResult setTitle(const ZString* title);

    // Adds the observer to the message's list; nothing for null or an
    // observer already in that list.
    void subscribe(uint32_t message, MWindowMessageProcessor* observer);
    // Removes the observer from the message's list.
    void unsubscribe(uint32_t message, MWindowMessageProcessor* observer);

    // Hands the message to every observer of its number that is still
    // subscribed when its turn comes; true when any of them handled it.
    // Called on the window's thread by the back end.
    bool dispatchMessage(uint32_t message, uint64_t wParam, int64_t lParam);

    // Finds the helper window of another process by class name, title and
    // process id (0: any) on the same display and posts it the message.
    // kZErrNotFound when there is no such window; kZErrNotImplemented
    // without a native back end.
    virtual ZResult postMessage(const ZString* className, const ZString* title, int64_t processID,
                                uint32_t message, uint64_t wParam, int64_t lParam);

protected:
    ZFakeWindow();
    ~ZFakeWindow() override;

    // Sets the native window's title; kZOK when there is no window.
    virtual ZResult setNativeTitle(const ZString* title);
    // The back end records its window's handle (0: none).
    void setWindowHandle(uint64_t handle);
    // Removes every subscription (the back end's teardown).
    void removeAllSubscriptions();

private:
    using Observers = std::vector<MWindowMessageProcessor*>;
    // The observers of the message, or null; m_lock held.
    Observers* observersLocked(uint32_t message);

    mutable std::mutex m_lock;  // guards everything below
    uint64_t m_windowHandle = 0;
    ZRef<ZString> m_title;
    // Message number and its observers in subscription order.
    std::vector<std::pair<uint32_t, Observers>> m_subscriptions;
};
