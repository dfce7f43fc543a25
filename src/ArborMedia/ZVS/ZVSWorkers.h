// ZVSWorkers: a few helper threads that run the parts of one job beside the
// calling thread, so that the tile codec classifies the rows of a large
// change, and codes its bands of tiles, on several processors. The caller
// takes parts too; run returns once every part has returned and every
// helper has left the job, so the job may refer to the caller's stack.
// Parts are handed out in order, each once.
//
// The helpers are started by create and ended and joined by stop, which the
// owner calls before letting go (a helper's body keeps the object alive).
// run and stop are called from one thread, the owner's; a job's parts must
// not touch the same memory unless they order those accesses themselves.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZThread;

class ZVSWorkers : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The helpers worth starting here: one less than the processors this
    // process may run on, at most three; 0 on a single processor.
    static int32_t usefulHelperCount();

    // A pool with helperCount helpers (1 to 3), all started; kZErrFail when
    // a thread could not start (those started are ended again).
    static ZResult create(int32_t helperCount, ZRef<ZVSWorkers>& out);

    void* conformsTo(ZClassName name) override;

    int32_t helperCount() const { return static_cast<int32_t>(m_threads.size()); }
    // Runs job(part) once for every part from 0 to parts - 1, on this thread
    // and the helpers, and returns when all have returned.
    void run(int32_t parts, const std::function<void(int32_t)>& job);
    // Ends the helpers and joins them; later runs use the caller alone.
    void stop();

protected:
    ZVSWorkers();
    ~ZVSWorkers() override;

private:
    void threadMain();
    // Takes parts of the current job until none is left.
    void takeParts();

    std::mutex m_lock;  // guards everything below but m_threads
    std::condition_variable m_wake;  // a job was posted, or stop
    std::condition_variable m_done;  // a helper left a job
    const std::function<void(int32_t)>* m_job = nullptr;
    int32_t m_parts = 0;
    int32_t m_nextPart = 0;
    uint64_t m_generation = 0;  // counts the jobs posted
    int32_t m_helpersLeft = 0;  // helpers of the current job not yet done with it
    bool m_isStopping = false;
    std::vector<ZRef<ZThread>> m_threads;  // the owner's thread only
};
