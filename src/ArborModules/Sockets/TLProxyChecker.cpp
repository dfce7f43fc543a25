#include "ArborModules/Sockets/TLProxyChecker.h"

#include <utility>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Sockets/ZHostEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Sockets/ZProxyInfo.h"
#include "ArborModules/Sockets/ZSocketConnector.h"

Z_DEFINE_CLASS_NAME(TLProxyChecker);

const char kTLProxyCheckerDefaultHost[] = "gateway.telvane.com";

TLProxyChecker::TLProxyChecker(TLProxyCheckerDelegate* delegate) : m_delegate(delegate) {
    ZLog(kLogTag, this, kZLogDebug, "ctor {%p}.", static_cast<void*>(this));
}

TLProxyChecker::~TLProxyChecker() {
    ZLog(kLogTag, this, kZLogDebug, "dtor {%p}.", static_cast<void*>(this));
    // The probe thread has ended (it keeps this checker alive while it
    // runs); what the connector still holds closes with it.
    if (m_connector)
        m_connector->cancel();
}

ZRef<TLProxyChecker> TLProxyChecker::checkerWithDelegate(TLProxyCheckerDelegate* delegate) {
    return ZRef<TLProxyChecker>(new TLProxyChecker(delegate));
}

void* TLProxyChecker::conformsTo(ZClassName name) { return ZConformsToChain<TLProxyChecker, ZObject>(this, name); }

void TLProxyChecker::setProbeTarget(const ZString* host, int32_t port) {
    Lock lock(m_lock);
    m_probeHost = host ? ZRef<ZString>(ZConformsTo<ZString>(host->copy())) : nullptr;
    m_probePort = host ? port : kTLProxyCheckerDefaultPort;
}

ZResult TLProxyChecker::result() {
    Lock lock(m_lock);
    return m_result;
}

void TLProxyChecker::check(ZProxyInfo* proxy) {
    if (!proxy)
        return;
    ZRef<TLProxyChecker> protect(this);
    ZRef<ZThread> thread;
    TLProxyCheckerDelegate* delegate = nullptr;
    {
        Lock lock(m_lock);
        // One check per checker.
        if (m_hasStarted)
            return;
        m_hasStarted = true;
        ZLog(kLogTag, this, kZLogDebug, "check.");
        m_connector = ZSocketConnector::connector();
        m_connector->setProxy(proxy);
        ZResult made = ZThread::detachNewThread(thread, ZSelector::createWithMethod(this, &TLProxyChecker::probe),
                                                "TLProxyChecker", /*registered=*/true);
        if (made.failed()) {
            (void)ZCheckResult(made);  // the check cannot run: reported below as its result
            m_result = made;
        } else {
            m_thread = thread;
        }
        delegate = m_delegate;
    }
    if (delegate)
        delegate->proxyCheckStarted();
    ZResult started = thread ? thread->start() : ZResult(kZErrFail);
    if (started.failed()) {
        // No probe runs: the failure is the check's answer.
        {
            Lock lock(m_lock);
            m_result = started;
        }
        if (ZPerformSelector(ZSelector::createWithMethod(this, &TLProxyChecker::checkDone), nullptr,
                             /*runNowIfOnMainThread=*/false)
                .failed())
            ZLog(kLogTag, this, kZLogDebug, "result not delivered.");
    }
}

void TLProxyChecker::probe() {
    ZRef<ZSocketConnector> connector;
    ZRef<ZHostEndpoint> target;
    {
        Lock lock(m_lock);
        ZLog(kLogTag, this, kZLogDebug, "thread started.");
        ZRef<ZString> host = m_probeHost ? m_probeHost : ZString::constant(kTLProxyCheckerDefaultHost);
        target = ZHostEndpoint::endpointWithHost(host.get(), m_probePort);
        connector = m_connector;
        if (m_isCancelled)
            return;
    }
    // Without the lock, so that cancel can end the connect.
    const ZResult result = connector->connectToEndpoint(target.get(), kConnectTimeoutSeconds, nullptr);
    bool isPosting = false;
    {
        Lock lock(m_lock);
        m_result = result;
        isPosting = !m_isCancelled && !ZThread::isCurrentThreadCancelled();
    }
    if (isPosting && ZPerformSelector(ZSelector::createWithMethod(this, &TLProxyChecker::checkDone), nullptr,
                                      /*runNowIfOnMainThread=*/false)
                         .failed())
        ZLog(kLogTag, this, kZLogDebug, "result not delivered.");
    ZLog(kLogTag, this, kZLogDebug, "thread finished.");
}

void TLProxyChecker::checkDone() {
    TLProxyCheckerDelegate* delegate = nullptr;
    ZResult result;
    {
        Lock lock(m_lock);
        // A cancel that came after the post still silences the check.
        if (m_isCancelled)
            return;
        ZLog(kLogTag, this, kZLogDebug, "check is done.");
        delegate = m_delegate;
        result = m_result;
    }
    if (delegate)
        delegate->proxyCheckFinished(result);
}

void TLProxyChecker::cancel() {
    ZRef<ZThread> thread;
    ZRef<ZSocketConnector> connector;
    {
        Lock lock(m_lock);
        if (!m_hasStarted || m_isCancelled)
            return;
        ZLog(kLogTag, this, kZLogDebug, "cancel.");
        m_isCancelled = true;
        thread = m_thread;
        connector = m_connector;
    }
    if (thread)
        thread->cancel();
    if (connector)
        connector->cancel();
}
