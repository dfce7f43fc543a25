// ZThreadWorkerPool: runs work items (ZThreadWorker) on a self-sizing set of
// workers. A manager thread ("ZThreadWorkerPool") keeps between the minimum
// (4) and maximum (8) workers: once a second it divides the idle time the
// workers reported by their number, adds a worker below 0.3 and removes an
// idle one above 0.8.
//
// Registered by name; sharedPool makes the process's pool on first use.
// Any thread: the pool's lock guards the workers, limits and flags.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZThread;
class ZThreadWorker;
class ZThreadWorkerQueue;
class ZThreadWorkerThread;

class ZThreadWorkerPool : public ZObject {
    Z_DECLARE_CLASS();

public:
    using Clock = double (*)();

    // The shared pool from the class registry, made on first use.
    static ZRef<ZThreadWorkerPool> sharedPool();
    // The registry's creator: a pool with its manager running.
    static ZRef<ZObject> create();
    // A pool on the clock (seconds since the reference date); without a
    // manager thread when runsManager is false (tests drive manage()).
    static ZResult createWithClock(Clock clock, bool runsManager, ZRef<ZThreadWorkerPool>& out);

    // The change a manager pass makes to the number of workers: +1, -1 or 0.
    static int32_t workerChange(size_t workers, int32_t minimum, int32_t maximum, double idlePerWorker);

    void* conformsTo(ZClassName name) override;

    // Queues a new item at the front; ignored once the pool is stopping.
    void addWorker(ZThreadWorker* item);
    void setLimits(int32_t minimum, int32_t maximum);
    int32_t workerCount() const;
    int32_t queuedCount() const;

    // One manager pass at the time now.
    void manage(double now);
    // Stops taking items, cancels the manager and the workers and waits for
    // their threads to end. Not from a worker or the manager.
    void stop();

protected:
    ZThreadWorkerPool(Clock clock, ZRef<ZThreadWorkerQueue> queue);
    ~ZThreadWorkerPool() override;

private:
    // The manager thread's body.
    void managerThread();

    mutable std::mutex m_lock;  // guards everything below
    Clock m_clock;
    ZRef<ZThreadWorkerQueue> m_queue;
    std::vector<ZRef<ZThreadWorkerThread>> m_workers;
    bool m_isStopping = false;
    int32_t m_minimumWorkers = 4;
    int32_t m_maximumWorkers = 8;
    double m_lastCheck = 0;
    ZRef<ZThread> m_manager;
};
