// The thread with a run loop of its own that the RPC client and server run on.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZRunLoop;
class ZSelector;
class ZThread;

// Makes a run loop and a registered thread named name that runs body, and
// starts the thread. runLoop and thread are set before the thread starts (the
// body reads them; the caller holds its lock meanwhile) and cleared again if
// it cannot start. Registered: the thread keeps the body's target alive until
// the body returns, so stop may come from an observer on the thread itself.
ZResult ZRPCStartLoopThread(ZRef<ZSelector> body, const char* name, ZRef<ZRunLoop>& runLoop, ZRef<ZThread>& thread);
// Makes runLoop the calling thread's own, so that cancelling the thread (also
// at program exit) stops it; null forgets it again. The body calls it first
// with its loop and last with null.
void ZRPCSetCurrentThreadLoop(ZRunLoop* runLoop);
// Stops the loop, cancels the thread and waits for the body to return, unless
// this is the body's own thread (an observer stopping its owner). Either may
// be null.
void ZRPCStopLoopThread(ZRunLoop* runLoop, ZThread* thread);
