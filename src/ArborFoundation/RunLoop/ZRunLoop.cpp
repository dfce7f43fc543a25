#include "ArborFoundation/RunLoop/ZRunLoop.h"

#include <mutex>

#include "ArborFoundation/RunLoop/MRunLoopSource.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZRunLoop);

namespace {

// The main run loop: one reference, held in a plain pointer so that it is not
// torn down among the static objects at exit (its poll set and the logger may
// already be gone by then). releaseMainRunLoop drops it.
std::mutex& mainRunLoopLock() {
    static std::mutex* s_lock = new std::mutex();  // never destroyed
    return *s_lock;
}
ZRunLoop* s_mainRunLoop = nullptr;  // guarded by mainRunLoopLock()

}  // namespace

void* ZRunLoop::conformsTo(ZClassName name) { return ZConformsToChain<ZRunLoop, ZObject>(this, name); }

ZRef<ZRunLoop> ZRunLoop::create() {
    return ZCreateInstance<ZRunLoop>();
}

ZRef<ZRunLoop> ZRunLoop::mainRunLoop() {
    std::lock_guard<std::mutex> guard(mainRunLoopLock());
    if (!s_mainRunLoop) {
        ZRef<ZRunLoop> loop = create();
        if (!loop)
            return nullptr;
        s_mainRunLoop = loop.leakRef();
    }
    return ZRef<ZRunLoop>(s_mainRunLoop);
}

void ZRunLoop::releaseMainRunLoop() {
    ZRunLoop* loop = nullptr;
    {
        std::lock_guard<std::mutex> guard(mainRunLoopLock());
        loop = s_mainRunLoop;
        s_mainRunLoop = nullptr;
    }
    // Released outside the lock: the loop's teardown may reach code that asks
    // for the main run loop again.
    ZRelease(loop);
}

// Defaults for loops that only take selectors.
ZResult ZRunLoop::runUntil(double) { return kZErrNotImplemented; }

ZResult ZRunLoop::run() {
    ZResult result = runUntil(-1.0);
    stop();
    return result;
}

void ZRunLoop::stop() {}
int64_t ZRunLoop::sourceCount() { return 0; }
ZResult ZRunLoop::addSource(MRunLoopSource*, ZRef<ZSelector>, uint32_t, const char*) { return kZErrNotImplemented; }
ZResult ZRunLoop::removeSource(MRunLoopSource*, uint32_t) { return kZErrNotImplemented; }
int64_t ZRunLoop::timerCount() { return 0; }
int64_t ZRunLoop::addTimer(ZRef<ZSelector>, double, bool, const char*) { return -1; }
void ZRunLoop::removeTimer(int64_t) {}
int64_t ZRunLoop::resolveAsync(ZString*, ZRef<ZSelector>, const char*) { return -1; }
void ZRunLoop::cancelResolve(int64_t) {}
void ZRunLoop::dumpDebugInfo() {}
