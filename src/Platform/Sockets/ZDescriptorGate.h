// ZDescriptorGate: keeps a descriptor open while calls use it outside their
// owner's lock, so that closing it cannot hand its number to an unrelated
// open while a call on another thread still reads, writes or waits on it.
//
// A call enters (answering the descriptor, or -1 once closed) and leaves
// (Use does both). close marks the gate closed, so that no call enters any
// more, wakes the calls inside with the function it is given (a socket's
// shutdown), waits until the last one has left and only then answers the
// descriptor for the caller to close. The wait has no time bound: a call
// inside must return once woken.
//
// Any thread; close must not run on a thread that is itself inside.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class ZDescriptorGate {
public:
    // Opens the gate on the descriptor; a gate not opened, or closed, answers -1.
    void open(int descriptor);

    // The descriptor as it stands, for callers that hold their owner's lock
    // or only report it; -1 when closed.
    int descriptor() const { return m_descriptor.load(std::memory_order_acquire); }

    // Counts the caller inside and answers the descriptor, or -1 (nothing
    // counted) once closed.
    int enter();
    // Leaves after an enter that answered a descriptor.
    void leave();

    // Closes the gate: answers -1 when it was already closed; otherwise calls
    // wake(descriptor, context) (may be null), waits until no call is inside,
    // and answers the descriptor, which nobody uses any more.
    int close(void (*wake)(int descriptor, void* context), void* context);

    // Closes the gate without waking or waiting: for a descriptor handed
    // over to someone else, who closes it.
    void forget();

    // Whether close has begun; for tests that must see a close waiting.
    bool isClosing() const;

    // Enters for the life of the object.
    class Use {
    public:
        explicit Use(ZDescriptorGate& gate) : m_gate(gate), m_descriptor(gate.enter()) {}
        ~Use() {
            if (m_descriptor >= 0)
                m_gate.leave();
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        // -1 when the gate was closed.
        int descriptor() const { return m_descriptor; }

    private:
        ZDescriptorGate& m_gate;
        const int m_descriptor;
    };

private:
    // Entering and leaving take no lock (they come with every read and
    // write): the calls inside and the closing mark share one atomic word,
    // so that no call enters once the mark is set. The lock serves only the
    // waits of close.
    static constexpr uint32_t kClosing = 0x80000000u;
    static constexpr uint32_t kCallsMask = kClosing - 1;

    mutable std::mutex m_lock;          // for m_allLeft; never held while calling out
    std::condition_variable m_allLeft;  // signalled when the last call leaves a closing gate
    std::atomic<int> m_descriptor{-1};
    std::atomic<uint32_t> m_state{0};   // kClosing | the calls inside
};
