// ZMFAsyncCallback: the event callback of an asynchronous media-runtime
// transform. Each event it takes counts a need-input or have-output request
// or marks a failure, signals the wake event the encoder thread waits on,
// and asks for the next event. It never takes the encoder's lock.
//
// Any thread: invoke runs on the transform's event thread, the rest on the
// encoder thread; one lock guards the wake signal and the failed flag.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborMedia/MediaRuntime/ZMFTransform.h"

class ZMFAsyncCallback : public ZObject, public MMFAsyncCallback {
    Z_DECLARE_CLASS();

public:
    // Holds the transform (the event generator) until stop.
    static ZRef<ZMFAsyncCallback> create(ZMFTransform* generator);
    void* conformsTo(ZClassName name) override;

    void invoke() override;

    // Asks for the first event.
    ZMFStatus begin();
    // Waits for the wake event up to seconds and resets it (auto-reset):
    // kZOK when it fired, kZErrTimeout otherwise.
    ZResult waitWake(double seconds);
    void signalWake();
    bool hasFailed() const;
    std::atomic<int32_t>& needInput() { return m_needInput; }
    std::atomic<int32_t>& haveOutput() { return m_haveOutput; }
    // Lets go of the transform.
    void stop();

protected:
    explicit ZMFAsyncCallback(ZMFTransform* generator);
    ~ZMFAsyncCallback() override;

private:
    mutable std::mutex m_lock;   // guards everything below but the counters
    std::condition_variable m_wake;
    bool m_isWakeSignalled = false;
    bool m_hasFailed = false;
    ZRef<ZMFTransform> m_generator;
    std::atomic<int32_t> m_needInput{0};
    std::atomic<int32_t> m_haveOutput{0};
};
