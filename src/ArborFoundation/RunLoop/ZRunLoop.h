// ZRunLoop: the event loop of one thread, and the way other threads hand it
// work as selectors.
//
// A run loop waits on native sources (descriptors), asks poll sources whether
// they are ready, runs the selectors other threads queue on it, fires timers
// and delivers asynchronous host-name resolutions, all on the thread that
// calls runUntil. The implementation (ZIOLoop) is registered with the class
// registry under this name.
//
// Threads: every operation except runUntil and run may be called from any
// thread. Handlers, selectors, timer callbacks and resolve completions run on
// the loop's thread, with the loop's lock released.
//
// Selectors: a loop that accepts a selector keeps it, calls retainTarget when
// it accepts it and releaseTarget after performing it or when it drops it
// unperformed (stop, destruction).
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class MRunLoopSource;
class ZSelector;
class ZString;

class ZRunLoop : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    void* conformsTo(ZClassName name) override;

    // A new run loop from the registered implementation; null when none is
    // registered. Defined in ZRunLoop.cpp.
    static ZRef<ZRunLoop> create();
    // The process's main run loop, made on the first call; null when no
    // implementation is registered or after releaseMainRunLoop. Any thread.
    static ZRef<ZRunLoop> mainRunLoop();
    // Drops the process's reference to the main run loop and forgets it; a
    // later mainRunLoop makes a new one. The service calls it at exit.
    static void releaseMainRunLoop();

    // Runs iterations on the calling thread until the loop is stopped or the
    // time (seconds) has passed; 0 or below means no limit. Answers 0, or the
    // poll set's failure code.
    virtual ZResult runUntil(double seconds);
    // runUntil without limit, then stop.
    virtual ZResult run();
    // Marks the loop stopped for good, drops the queued selectors and wakes
    // the loop; a runUntil in progress returns after its current iteration.
    virtual void stop();

    // Queues the selector to be performed once on the loop's thread, after
    // those queued before it. runNowIfOnMainThread is passed on by
    // ZPerformSelector; a loop may ignore it. A loop that refuses the selector
    // (stopped) answers a failure and leaves its target untouched.
    virtual ZResult performSelector(ZRef<ZSelector> selector, bool runNowIfOnMainThread) = 0;
    // The same, not before the delay (seconds) has passed.
    virtual ZResult performSelectorAfterDelay(ZRef<ZSelector> selector, double seconds) = 0;

    // Native plus poll source registrations.
    virtual int64_t sourceCount();
    // Registers the source for one event, kZRunLoopEventWrite or (any other
    // value) kZRunLoopEventRead. The handler is performed with (source, event
    // mask) on the loop's thread. The source must answer MRunLoopSourceNative
    // or MRunLoopSourcePoll. The tag names the registrant in dumpDebugInfo
    // (a literal, not copied; may be null). Registering the same (source,
    // event) twice keeps the first registration and answers 0.
    virtual ZResult addSource(MRunLoopSource* source, ZRef<ZSelector> handler, uint32_t event, const char* tag);
    // Answers -1 when (source, event) was not registered.
    virtual ZResult removeSource(MRunLoopSource* source, uint32_t event);

    // Timer entries, delayed performs included.
    virtual int64_t timerCount();
    // A timer first due after interval seconds; the callback is performed with
    // (the loop, the timer id). Answers the id (0 and up), or -1 when refused.
    virtual int64_t addTimer(ZRef<ZSelector> callback, double interval, bool repeats, const char* tag);
    virtual void removeTimer(int64_t timerId);

    // Resolves the host name on a thread of its own; the completion is
    // performed on the loop's thread with (resolve id, host, ZArray of
    // ZSocketAddress or null). Answers the id, or -1 when refused.
    virtual int64_t resolveAsync(ZString* host, ZRef<ZSelector> completion, const char* tag);
    // The completion of that resolution is never performed.
    virtual void cancelResolve(int64_t resolveId);

    // Logs every registration, timer, resolution and queued selector.
    virtual void dumpDebugInfo();

protected:
    ~ZRunLoop() override = default;
};
