#include "ArborFoundation/Runtime/ZPerform.h"

#include <atomic>
#include <utility>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"

namespace {

std::atomic<ZPerformOnMainThreadOverride> s_performOnMainThread{nullptr};
std::atomic<ZPerformAfterDelayOverride> s_performAfterDelay{nullptr};

}  // namespace

ZPerformOnMainThreadOverride ZSetPerformOnMainThreadOverride(ZPerformOnMainThreadOverride route) {
    return s_performOnMainThread.exchange(route, std::memory_order_acq_rel);
}

ZPerformAfterDelayOverride ZSetPerformAfterDelayOverride(ZPerformAfterDelayOverride route) {
    return s_performAfterDelay.exchange(route, std::memory_order_acq_rel);
}

ZResult ZPerformOnMainThread(ZRef<ZSelector> selector, bool runNowIfOnMainThread) {
    if (!selector)
        return kZErrInvalidArguments;
    if (ZPerformOnMainThreadOverride route = s_performOnMainThread.load(std::memory_order_acquire))
        return route(std::move(selector), runNowIfOnMainThread);
    // No route installed: the main run loop, which the service's main thread
    // runs, takes the selector.
    ZRef<ZRunLoop> mainRunLoop = ZRunLoop::mainRunLoop();
    if (!mainRunLoop)
        return kZErrNotReady;
    return mainRunLoop->performSelector(std::move(selector), runNowIfOnMainThread);
}

ZResult ZPerformAfterDelay(ZRef<ZSelector> selector, double seconds) {
    if (!selector)
        return kZErrInvalidArguments;
    if (ZPerformAfterDelayOverride route = s_performAfterDelay.load(std::memory_order_acquire))
        return route(std::move(selector), seconds);
    ZRef<ZRunLoop> mainRunLoop = ZRunLoop::mainRunLoop();
    if (!mainRunLoop)
        return kZErrNotReady;
    return mainRunLoop->performSelectorAfterDelay(std::move(selector), seconds);
}

ZResult ZPerformSelector(ZRef<ZSelector> selector, ZRunLoop* runLoop, bool runNowIfOnMainThread) {
    if (!selector)
        return kZErrInvalidArguments;
    if (runLoop)
        return runLoop->performSelector(std::move(selector), runNowIfOnMainThread);
    return ZPerformOnMainThread(std::move(selector), runNowIfOnMainThread);
}

ZResult ZPerformSelectorAfterDelay(ZRef<ZSelector> selector, ZRunLoop* runLoop, double seconds) {
    if (!selector)
        return kZErrInvalidArguments;
    if (runLoop)
        return runLoop->performSelectorAfterDelay(std::move(selector), seconds);
    return ZPerformAfterDelay(std::move(selector), seconds);
}
