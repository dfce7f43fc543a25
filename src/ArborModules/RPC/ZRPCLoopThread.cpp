#include "ArborModules/RPC/ZRPCLoopThread.h"

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"

ZResult ZRPCStartLoopThread(ZRef<ZSelector> body, const char* name, ZRef<ZRunLoop>& runLoop, ZRef<ZThread>& thread) {
    ZRef<ZRunLoop> newLoop = ZRunLoop::create();
    if (!newLoop)
        return kZErrFail;
    ZRef<ZThread> newThread;
    ZResult result = ZThread::detachNewThread(newThread, std::move(body), name, /*registered=*/true);
    if (result.failed())
        return result;
    runLoop = newLoop;
    thread = newThread;
    result = newThread->start();
    if (result.failed()) {
        runLoop = nullptr;
        thread = nullptr;
    }
    return result;
}
