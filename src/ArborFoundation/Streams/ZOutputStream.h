// ZOutputStream: the base of every stream that is written to. A concrete
// stream provides write; the base keeps the lock, the cancelled flag, the
// time-out and the count of bytes written, which concrete streams share.
//
// Threads: write belongs to one thread at a time; cancel, setTimeout and the
// getters may come from any thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Streams/ZStream.h"

class ZOutputStream : public ZStream {
    Z_DECLARE_CLASS();

public:
    // "ZOutputStream" and "ZStream" with the object, the ZObject answers, then
    // "MCancellable".
    void* conformsTo(ZClassName name) override;

    // Never blocks unless the stream says so. kZOK when every byte was taken;
    // kZErrEmpty when the stream cannot take them now; kZErrEOF when it is
    // closed; kZErrCancelled when it was cancelled while waiting; other
    // negative codes for failures.
    virtual ZResult write(const void* bytes, uint64_t length) = 0;
    // Seconds a concrete stream may wait inside write (60 at creation).
    virtual void setTimeout(double seconds);

    // MCancellable: sets the cancelled flag, for good. Concrete streams may
    // do more (close a handle, cancel a stream they wrap).
    void cancel() override;

    // The bytes written so far, as counted by the concrete stream.
    uint64_t byteCount();
    bool isCancelled();
    double timeout();

protected:
    ZOutputStream() = default;
    ~ZOutputStream() override;

    using Lock = std::unique_lock<std::recursive_mutex>;

    // Concrete streams count what they have written, under m_lock.
    void addToByteCountLocked(uint64_t count) { m_byteCount += count; }

    std::recursive_mutex m_lock;  // the stream's one lock; guards the fields below and those of subclasses
    bool m_isCancelled = false;   // set by cancel, never cleared
    uint64_t m_byteCount = 0;     // bytes written, advanced by concrete streams
    double m_timeout = 60.0;      // seconds
};
