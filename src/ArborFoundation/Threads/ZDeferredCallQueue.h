// ZDeferredCallQueue: calls an object collects while it holds its own lock
// and makes once it has let the lock go, so that no call out (an observer, a
// peer object's method) runs under that lock, and a peer that calls back in
// finds it free.
//
// Threads and ownership: the queue is a plain member of its owner and is
// guarded by the owner's recursive lock: addLocked and runUnlocking are
// called with that lock held, from any thread that holds it. The calls run on
// the thread that calls runUnlocking, in the order they were added, with the
// lock released once (a caller that took it twice still holds it: the owner
// runs the queue from its outermost entry points). A call may add further
// calls; they run in the same pass. Calls still queued when the queue is
// destroyed are dropped without running.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

class ZDeferredCallQueue {
public:
    using Lock = std::unique_lock<std::recursive_mutex>;

    // Queues a call. The owner's lock is held.
    void addLocked(std::function<void()> call);

    // Until the queue is empty: takes the queued calls, releases the lock,
    // makes them, and takes the lock again. The lock is held on entry and on
    // return.
    void runUnlocking(Lock& lock);

    bool isEmptyLocked() const { return m_calls.empty(); }

private:
    std::vector<std::function<void()>> m_calls;  // guarded by the owner's lock
};
