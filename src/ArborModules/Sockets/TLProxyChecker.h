// TLProxyChecker: tests a proxy before the user applies it, by opening one
// TCP connection through it to the cloud service (or the probe target set)
// on a thread of its own, "TLProxyChecker", within 10 seconds. The result
// reaches the delegate on the main thread: 0 when the target was reached
// through the proxy, else the connector's code (kZErrProxyFailed when the
// proxy cannot be reached or refused the target, kZErrProxyAuthFailed or
// kZErrProxyNoMethod for SOCKS authentication problems). Nothing is sent on
// the connection; it closes with the checker.
//
// A checker serves one check: a second check does nothing. cancel ends a
// check in progress and the delegate hears nothing more.
//
// Threads: check, cancel and the setters from any thread; the delegate's
// proxyCheckStarted runs on check's thread, proxyCheckFinished on the main
// thread. The delegate is not retained: its owner cancels the check (or
// waits for its end) before the delegate goes.
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZProxyInfo;
class ZSocketConnector;
class ZString;
class ZThread;

// The host the check reaches through the proxy unless one is set.
extern const char kTLProxyCheckerDefaultHost[];
inline constexpr int32_t kTLProxyCheckerDefaultPort = 443;

class TLProxyCheckerDelegate {
public:
    // A check has started (on the caller's thread).
    virtual void proxyCheckStarted() = 0;
    // The check's result (on the main thread).
    virtual void proxyCheckFinished(ZResult result) = 0;

protected:
    ~TLProxyCheckerDelegate() = default;
};

class TLProxyChecker : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "ProxyChecker";
    // Seconds the connect through the proxy may take.
    static constexpr double kConnectTimeoutSeconds = 10.0;

    // A checker reporting to the delegate (not retained; may be null).
    static ZRef<TLProxyChecker> checkerWithDelegate(TLProxyCheckerDelegate* delegate);

    void* conformsTo(ZClassName name) override;

    // The host and port the check reaches, in place of the cloud service;
    // before check. A null host keeps the default.
    void setProbeTarget(const ZString* host, int32_t port);
    // Starts the check through the proxy; nothing for a null proxy or when
    // this checker has checked before.
    void check(ZProxyInfo* proxy);
    // Ends the check in progress; the delegate is not told.
    void cancel();

    // The stored result: -1 until a check has finished.
    ZResult result();

protected:
    explicit TLProxyChecker(TLProxyCheckerDelegate* delegate);
    ~TLProxyChecker() override;

private:
    using Lock = std::unique_lock<std::mutex>;

    // The probe thread's body.
    void probe();
    // On the main thread: hands the result to the delegate.
    void checkDone();

    std::mutex m_lock;  // guards every member below
    TLProxyCheckerDelegate* m_delegate;   // not retained
    ZRef<ZSocketConnector> m_connector;   // null until a check starts
    ZRef<ZThread> m_thread;               // the probe thread
    ZRef<ZString> m_probeHost;
    int32_t m_probePort = kTLProxyCheckerDefaultPort;
    ZResult m_result = kZErrFail;
    bool m_hasStarted = false;
    bool m_isCancelled = false;
};
