// TLPVideoInProxy: what a capture source tells the video thread: a new
// frame is ready, the source failed, or it reported a logon error. The
// source's listeners hold the proxy, not the video module, and call it on
// the source's own threads; each call wakes the video thread through the
// module's wake event until the module detaches the proxy.
//
// A failure stays: once a source has failed, every read reports it, until
// the module makes a new proxy for the next start. A logon error is handed
// out once.
//
// Any thread. The proxy's lock is the innermost: the frame loop reads the
// proxy while it holds the module lock, and the proxy never takes the
// module lock. The event is signalled with the proxy's lock released.
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZWaitHandle;

class TLPVideoInProxy : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A proxy that signals the event (retained).
    static ZRef<TLPVideoInProxy> createWithEvent(ZWaitHandle* serverEvent);

    void* conformsTo(ZClassName name) override;

    // The source's listeners: sample-ready (source), failure (source, code,
    // error object) and logon error (code).
    void videoInHasSample();
    void videoInDidFail(ZObject* source, int64_t code, ZObject* error);
    void videoInDidReportLogonError(int64_t code);

    // The failure code (0: none) and its error object, and the logon error
    // (0: none), which the read clears.
    void readState(int32_t& failure, ZRef<ZObject>& error, int32_t& logonError);

    // Later notifications signal nothing; one already under way may still
    // signal once after detach returns.
    void detach();

protected:
    TLPVideoInProxy() = default;
    ~TLPVideoInProxy() override;

private:
    using Guard = std::unique_lock<std::mutex>;
    // Releases the held lock, then signals the event it held, if any.
    void signalUnlocking(Guard& guard);

    std::mutex m_lock;  // guards every field
    ZRef<ZWaitHandle> m_serverEvent;  // null once detached
    int32_t m_logonError = 0;
    int32_t m_failure = 0;
    ZRef<ZObject> m_error;
};
