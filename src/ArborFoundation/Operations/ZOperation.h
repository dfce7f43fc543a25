// ZOperation: one piece of work for the operation queue. A subclass puts the
// work in main, which runs on a worker thread and should return early once
// isCancelled answers true.
//
// Any thread: the cancelled flag is guarded by the operation's lock.
#pragma once

#include <mutex>

#include "ArborFoundation/Core/ZObject.h"

class ZOperation : public ZObject {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override;

    // The work; runs on a worker thread with no queue lock held.
    virtual void main() = 0;
    // Sets the cancelled flag, then asks the shared queue to cancel the
    // operation (a running one stops counting: its waiter wakes with
    // kZErrCancelled and its completion is not called).
    virtual void cancel();
    virtual bool isCancelled();

    // Sets the flag only.
    void markCancelled();

protected:
    ZOperation();
    ~ZOperation() override;

private:
    std::recursive_mutex m_lock;  // guards m_isCancelled
    bool m_isCancelled = false;   // set once, never cleared
};
