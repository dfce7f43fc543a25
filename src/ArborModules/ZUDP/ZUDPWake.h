// ZUDPWake: how work reaches a ZUDPSender's thread. Anything that gives the
// sender work (stream bytes, messages, acknowledgements, stop) signals it;
// the thread resets it at the start of each cycle and waits on it between
// cycles. A signal costs one atomic operation unless the thread is asleep on
// it or the sender is parked, so a burst of writes and acknowledgements wakes
// the thread once.
//
// Parked: an idle sender gives up its thread and is watched by the shared
// ZUDPSenderTimer. The first signal after park tells that timer, which starts
// the sender's thread again.
//
// Any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"

class ZUDPWake : public ZObject {
    Z_DECLARE_CLASS();

public:
    // owner: the sender this wake belongs to, passed to the shared timer as
    // the key of its parked entry (never dereferenced here). Null when memory
    // is short.
    static ZRef<ZUDPWake> create(const void* owner);

    void* conformsTo(ZClassName name) override;

    // Sets the signal; wakes a sleeping thread, or tells the shared timer
    // when the owner is parked.
    void signal();
    // Clears the signal.
    void reset();
    bool isSignalled() const;
    // Waits until signalled for up to seconds. Does not reset. One thread at
    // a time. True when signalled.
    bool wait(double seconds);

    // Marks the owner parked unless a signal is already waiting (then false
    // and nothing changes).
    bool park();
    // The owner has a thread again.
    void unpark();

protected:
    ZUDPWake() = default;
    ~ZUDPWake() override = default;

private:
    static constexpr uint32_t kSignalled = 1;
    static constexpr uint32_t kSleeping = 2;  // a thread waits in wait()
    static constexpr uint32_t kParked = 4;    // the owner has no thread

    std::atomic<uint32_t> m_state{0};
    std::mutex m_mutex;  // held by the sleeper from announcing itself until it waits
    std::condition_variable m_changed;
    const void* m_owner = nullptr;  // fixed at creation
};
