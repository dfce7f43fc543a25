// Deferred calls: hand a selector to a run loop, or to the program's main
// thread, to be performed once, soon or after a delay.
//
// The main thread is reached through two process-wide routing functions. The
// agent installs them (the GUI-thread bridge); without them, as in the
// service, a selector given to the main thread goes to the main run loop
// (ZRunLoop::mainRunLoop), which the main thread runs. Only when no run loop
// can be made is it dropped (released without being performed, its target
// never touched), and the call answers kZErrNotReady.
//
// Every function here may be called from any thread. A null selector answers
// kZErrInvalidArguments.
#pragma once

#include "ArborFoundation/Core/ZRef.h"
#include "ArborFoundation/Core/ZResult.h"

class ZRunLoop;
class ZSelector;

// Performs the selector once on the run loop's thread, or on the main thread
// when runLoop is null. runNowIfOnMainThread lets the main-thread route
// perform it before returning when called on the main thread.
ZResult ZPerformSelector(ZRef<ZSelector> selector, ZRunLoop* runLoop, bool runNowIfOnMainThread);
// The same, not before the delay (seconds) has passed.
ZResult ZPerformSelectorAfterDelay(ZRef<ZSelector> selector, ZRunLoop* runLoop, double seconds);

// The main-thread routes: the installed function's answer, else the main run
// loop's.
ZResult ZPerformOnMainThread(ZRef<ZSelector> selector, bool runNowIfOnMainThread);
ZResult ZPerformAfterDelay(ZRef<ZSelector> selector, double seconds);

// The routes themselves. One installed takes over the selector: it keeps it
// until performed or dropped and calls retainTarget and releaseTarget around
// that, like a run loop. Each setter answers the function it replaces; null
// uninstalls.
using ZPerformOnMainThreadOverride = ZResult (*)(ZRef<ZSelector> selector, bool runNowIfOnMainThread);
using ZPerformAfterDelayOverride = ZResult (*)(ZRef<ZSelector> selector, double seconds);
ZPerformOnMainThreadOverride ZSetPerformOnMainThreadOverride(ZPerformOnMainThreadOverride route);
ZPerformAfterDelayOverride ZSetPerformAfterDelayOverride(ZPerformAfterDelayOverride route);
