#include "ArborModules/RPC/ZRPCLoopThread.h"

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Text/ZString.h"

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

void ZRPCSetCurrentThreadLoop(ZRunLoop* runLoop) {
    ZRef<ZThread> current = ZThread::currentThread();
    if (!current)
        return;
    ZRef<ZString> key = ZString::constant(kZThreadRunLoopKey);
    current->lock();
    if (runLoop)
        // Only lookups of the current loop use the entry; a thread without
        // it still runs its loop.
        (void)current->threadDictionary()->setObjectForKey(runLoop, key.get());
    else
        current->threadDictionary()->removeObjectForKey(key.get());
    current->unlock();
}

void ZRPCStopLoopThread(ZRunLoop* runLoop, ZThread* thread) {
    if (runLoop)
        runLoop->stop();
    if (!thread)
        return;
    thread->cancel();
    if (thread != ZThread::currentThread().get())
        (void)thread->join();  // a join fails only for a thread never started
}
