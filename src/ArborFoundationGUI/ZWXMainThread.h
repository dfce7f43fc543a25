// The GUI-thread bridge: hands selectors from any thread to the wxWidgets GUI
// thread, at once or after a delay.
//
// In the agent the GUI thread runs wxWidgets' event loop, not a ZRunLoop.
// Linking this library installs both main-thread routes of ZPerform.h
// (before main), so ZPerformSelector and ZPerformSelectorAfterDelay given no
// run loop, and everything else bound for the main thread, end up here.
//
// A post is a wxWidgets event queued on the application object; a
// process-wide event filter sees it before any handler and performs the
// selector on the GUI thread, in the order of posting, interleaved with the
// application's other events. A delayed post waits on a one-shot wxTimer of
// its own. The selector's target is kept alive (retainTarget) from the post
// until after the call.
//
// Posts need the wxWidgets application object: without one (before it is
// made, after it is gone) the selector is dropped, its target never touched,
// and the post answers kZErrNotReady. Posting from another thread while the
// application object is being destroyed is not safe; the program stops its
// threads' posts first. Queued posts still waiting when the application
// object goes are dropped with it; delayed posts whose timer is still running
// then are never performed, and their targets are released only when the
// process exits.
#pragma once

#include "ArborFoundation/Core/ZRef.h"
#include "ArborFoundation/Core/ZResult.h"

class ZSelector;

// Any thread. With runNowIfOnMainThread, called on the GUI thread (a thread
// without a ZThread that wxWidgets knows as its main thread), performs the
// selector before returning. Otherwise queues it for the GUI thread. kZOK,
// kZErrInvalidArguments for a null selector, kZErrNotReady (dropped) without
// an application object.
ZResult ZPostToMainThread(ZRef<ZSelector> selector, bool runNowIfOnMainThread);
// Any thread. Queues the selector for the GUI thread, which performs it once
// the delay (seconds) has passed; a delay of 0 or less (or NaN) is performed
// when the queued post is reached. Never performs at once, also not on the
// GUI thread. Delays are counted in whole milliseconds (truncated) and capped
// at the largest timer wxWidgets takes (about 24.8 days). Results as for
// ZPostToMainThread.
ZResult ZPostToMainThreadAfterDelay(ZRef<ZSelector> selector, double seconds);
