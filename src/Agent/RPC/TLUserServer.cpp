#include "Agent/RPC/TLUserServer.h"

#include <unistd.h>

#include <algorithm>

#include "Agent/RPC/TLUserServerEndpoint.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Sessions/ZSystemAuth.h"
#include "ArborFoundation/Sessions/ZSystemUserToken.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "ArborFoundation/Sockets/ZTCPPeerCredentials.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/RPC/ZRPCLoopThread.h"
#include "Engine/TLP/Protocol/TLPAuthMethod.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Engine/TLP/Server/TLPServerParams.h"

Z_DEFINE_CLASS_NAME(TLUserServer);

namespace {

constexpr char kTag[] = "TLUserServer";
constexpr char kThreadName[] = "TLUserServer";

// Set while this thread calls out of a user server for one of its servers.
thread_local bool s_isCallingOut = false;

const char* textOf(const ZObject* object, ZRef<ZString>& holder) {
    holder = object ? object->description() : nullptr;
    return holder && holder->UTF8String() ? holder->UTF8String() : "(null)";
}

bool settingIsOn(TLAgentSettings* settings, const char* name) {
    if (!settings || !settings->settings())
        return false;
    ZRef<ZNumber> value = settings->settings()->numberForKey(ZString::constant(name).get());
    return value && value->boolValue();
}

}  // namespace

ZRef<TLUserServer> TLUserServer::create(TLUserServerEndpoint* provider) {
    ZRef<TLUserServer> server(new TLUserServer);
    server->m_endpoint = provider ? provider->endpoint() : nullptr;
    server->m_trustedUserIds = {0, static_cast<uint32_t>(geteuid())};
    return server;
}

TLUserServer::~TLUserServer() {
    ZLog(kTag, this, kZLogDebug, "~TLUserServer1");
    stop();
    ZLog(kTag, this, kZLogDebug, "~TLUserServer2");
}

void* TLUserServer::conformsTo(ZClassName name) {
    return ZConformsToChain<TLUserServer, ZObject>(this, name);
}

ZResult TLUserServer::createLocalSocket() {
    Lock lock(m_lock);
    if (m_listener)
        return kZOK;
    ZRef<ZString> text;
    ZRef<ZServerSocket> listener =
        m_endpoint ? ZSocket::tcpSocketBoundToEndpoint(m_endpoint.get(), /*reuseAddress=*/false) : nullptr;
    if (!listener || listener->listen(kListenBacklog).failed()) {
        ZLog(kTag, this, kZLogInfo, "failed to create socket %s", textOf(m_endpoint.get(), text));
        if (listener)
            listener->close();
        return kZErrFail;
    }
    m_listener = listener;
    ZResult started = ZRPCStartLoopThread(ZSelector::createWithMethod(this, &TLUserServer::run), kThreadName,
                                          m_runLoop, m_thread);
    if (started.failed()) {
        m_listener->close();
        m_listener = nullptr;
        return started;
    }
    return kZOK;
}

ZRef<ZString> TLUserServer::localEndpoint() {
    Lock lock(m_lock);
    ZRef<ZSocketEndpoint> local = m_listener ? m_listener->localEndpoint() : nullptr;
    if (!local)
        return nullptr;
    return ZString::stringWithFormat("ip://127.0.0.1:%d", static_cast<int>(local->port()));
}

void TLUserServer::setRPCClient(ZObject* client) {
    Lock lock(m_lock);
    m_rpcClient.reset(client);
}

void TLUserServer::setSettings(TLAgentSettings* settings) {
    Lock lock(m_lock);
    m_settings.reset(settings);
}

void TLUserServer::setTrustedUserIds(std::vector<uint32_t> userIds) {
    Lock lock(m_lock);
    m_trustedUserIds = std::move(userIds);
}

void TLUserServer::addAskObserver(ZRef<ZSelector> observer) {
    Lock lock(m_lock);
    if (observer)
        m_askObservers.push_back(std::move(observer));
}

void TLUserServer::removeObserversForTarget(const MObject* target) {
    changeObservers.removeCallbacksForTarget(target);
    Lock lock(m_lock);
    std::erase_if(m_askObservers, [target](const ZRef<ZSelector>& s) { return s->hasTarget(target); });
}

std::vector<ZRef<TLPServer>> TLUserServer::servers() {
    Lock lock(m_lock);
    std::vector<ZRef<TLPServer>> out;
    for (const Entry& entry : m_servers)
        out.push_back(entry.server);
    return out;
}

ZRef<TLPServerParams> TLUserServer::parametersOfServer(TLPServer* server) {
    Lock lock(m_lock);
    for (const Entry& entry : m_servers)
        if (entry.server.get() == server)
            return entry.params;
    return nullptr;
}

void TLUserServer::stop() {
    ZRef<ZRunLoop> runLoop;
    ZRef<ZThread> thread;
    {
        Lock lock(m_lock);
        m_isStopping = true;
        runLoop = std::move(m_runLoop);
        thread = std::move(m_thread);
    }
    // The thread takes the lock as it ends: wait with it released.
    ZRPCStopLoopThread(runLoop.get(), thread.get());
    // A server that ended just now may be telling the observers: they may
    // go away once this returns.
    if (s_isCallingOut)
        return;
    Lock lock(m_lock);
    m_callOutsDone.wait(lock, [this] { return m_callOuts == 0; });
}

bool TLUserServer::beginCallOutLocked() {
    if (m_isStopping)
        return false;
    ++m_callOuts;
    s_isCallingOut = true;
    return true;
}

void TLUserServer::endCallOut() {
    Lock lock(m_lock);
    s_isCallingOut = false;
    if (--m_callOuts == 0)
        m_callOutsDone.notify_all();
}

void TLUserServer::run() {
    ZRef<TLUserServer> protect(this);
    ZRef<ZRunLoop> runLoop;
    {
        Lock lock(m_lock);
        runLoop = m_runLoop;
        if (!runLoop || ZThread::isCurrentThreadCancelled())
            return;
        ZRef<ZString> text;
        ZLog(kTag, this, kZLogInfo, "starting local server at %s", textOf(m_listener->localEndpoint().get(), text));
    }
    ZRPCSetCurrentThreadLoop(runLoop.get());
    startAccepting();
    (void)runLoop->run();  // ends when stop stops the loop; nothing to report

    std::vector<Entry> servers;
    {
        Lock lock(m_lock);
        if (m_listener) {
            m_listener->stopAccepting();
            m_listener->close();
        }
        servers = std::move(m_servers);
        m_servers.clear();
    }
    for (const Entry& entry : servers) {
        entry.server->removeObserversForTarget(this);
        entry.server->stop();
    }
    ZLog(kTag, this, kZLogInfo, "thread terminating");
    ZRPCSetCurrentThreadLoop(nullptr);
}

void TLUserServer::startAccepting() {
    Lock lock(m_lock);
    if (!m_runLoop || !m_listener)
        return;
    if (ZResult armed = m_listener->startAccepting(
            m_runLoop.get(), ZSelector::createWithMethod(this, &TLUserServer::acceptFinished), "TLUserServer local socket");
        armed.failed())
        ZLog(kTag, this, kZLogInfo, "localAccept fail: cannot arm, %d", armed.code());
}

void TLUserServer::retryAccept() {
    startAccepting();
}

bool TLUserServer::isTrustedPeer(ZServerSocket* socket) {
    ZRef<ZTCPPeerCredentials> credentials = ZTCPPeerCredentials::sharedCredentials();
    uint32_t uid = 0;
    ZResult identified = credentials ? credentials->peerUserId(socket, uid) : ZResult(kZErrNotImplemented);
    if (identified.failed()) {
        ZLog(kTag, this, kZLogInfo, "cannot tell the user of a local client: %d", identified.code());
        return false;
    }
    Lock lock(m_lock);
    if (std::find(m_trustedUserIds.begin(), m_trustedUserIds.end(), uid) != m_trustedUserIds.end())
        return true;
    ZLog(kTag, this, kZLogInfo, "refusing a local client of user %u", uid);
    return false;
}

void TLUserServer::acceptFinished(ZServerSocket*, ZResult result, ZServerSocket* socket) {
    ZRef<TLUserServer> protect(this);
    ZRef<ZServerSocket> accepted(socket);
    if (result.failed() || !accepted) {
        Lock lock(m_lock);
        if (!m_runLoop || !m_listener || m_listener->nativeHandle() == kZNoNativeHandle) {
            ZLog(kTag, this, kZLogInfo, "localAccept fail %d", result.code());
            return;  // the listener is gone for good
        }
        // One failing accept (a reset before it was taken, no descriptors
        // left) must not end the agent's service: try again after a pause,
        // longer each time in a row.
        const double delay = m_acceptRetryDelay;
        m_acceptRetryDelay = std::min(delay * 2, kMaxAcceptRetryDelay);
        ZLog(kTag, this, kZLogInfo, "localAccept fail %d, accepting again in %.3f s", result.code(), delay);
        if (m_runLoop->addTimer(ZSelector::createWithMethod(this, &TLUserServer::retryAccept), delay,
                                /*repeats=*/false, kTag) < 0)
            ZLog(kTag, this, kZLogInfo, "localAccept fail: no retry possible");
        return;
    }
    ZRef<ZString> text;
    ZLog(kTag, this, kZLogInfo, "localAccept: %s", textOf(accepted.get(), text));
    // Asked while the connection is certainly open.
    if (!isTrustedPeer(accepted.get())) {
        accepted->close();
        startAccepting();
        return;
    }
    ZResult served = kZOK;
    {
        Lock lock(m_lock);
        m_acceptRetryDelay = kAcceptRetryDelay;
        served = serveLocked(accepted.get());
    }
    if (served.ok())
        changeObservers.fire(static_cast<MObject*>(this));
    else
        accepted->close();
    startAccepting();
}

ZResult TLUserServer::serveLocked(ZServerSocket* socket) {
    if (!m_runLoop)
        return kZErrNotReady;
    (void)socket->setNoDelay();  // only latency depends on it
    ZRef<ZSocketInputStream> input = ZSocketInputStream::streamWithSocket(socket);
    ZRef<ZSocketOutputStream> output = ZSocketOutputStream::streamWithSocket(socket);
    if (!input || !output)
        return ZCheckResult(kZErrFail);
    ZRef<TLPServerParams> params = TLPServerParams::create();
    params->agent = m_rpcClient;
    // The service has authenticated the viewer already: method 0 only.
    params->requireAuth = false;
    params->requireAuthForRC = false;
    params->authMethods = {kTLPAuthMethodNone};
    params->immediateMultichannel = true;
    if (m_settings) {
        params->disableDD = settingIsOn(m_settings.get(), kTLAgentSettingDisableDD);
        params->disableOpenCL = settingIsOn(m_settings.get(), kTLAgentSettingDisableOpenCL);
        params->disableDemoForge = settingIsOn(m_settings.get(), kTLAgentSettingDisableDemoforge);
        params->disableHWH264 = settingIsOn(m_settings.get(), kTLAgentSettingDisableHWH264);
    }
    ZRef<TLPServer> server;
    Z_RETURN_IF_FAILED(TLPServer::create(m_runLoop.get(), input.get(), output.get(), params.get(),
                                         TLPServer::kAgentLocal, nullptr, server));
    server->addAuthRequestObserver(ZSelector::createWithMethod(this, &TLUserServer::askingAuth));
    server->addFinishObserver(ZSelector::createWithMethod(this, &TLUserServer::serverEnded));
    m_servers.push_back({server, params});
    if (ZResult launched = server->launch(); launched.failed()) {
        server->removeObserversForTarget(this);
        server->stop();
        m_servers.pop_back();
        return launched;
    }
    return kZOK;
}

void TLUserServer::askingAuth(TLPServer* server, TLPServerAuthCredentials* credentials) {
    if (!server || !credentials)
        return;
    ZRef<TLPServer> protect(server);
    const int32_t method = credentials->method;
    if (method == kTLPAuthMethodSystemLogin) {
        // The service forwards the request's facts only, never a password:
        // the check fails unless credentials came with it.
        ZRef<ZSystemAuth> auth = ZSystemAuth::create();
        bool isValid = false;
        ZResult checked = kZErrFail;
        if (auth) {
            ZRef<ZString> user = ZString::stringWithUTF8String(credentials->userName.c_str());
            ZRef<ZString> password = ZString::stringWithUTF8String(credentials->password.c_str());
            ZRef<ZSystemUserToken> token;
            checked = auth->authenticate(user.get(), nullptr, password.get(), &isValid, token);
        }
        server->handleUserAuthResponse(checked.ok() && isValid ? ZResult(kZOK) : ZResult(kZErrFail),
                                       /*needUserAgent=*/false);
        return;
    }
    if (!TLPAuthMethodAsksUser(method)) {
        // Nothing else is asked of the local user: a clear refusal at once
        // instead of leaving the service to wait for an answer that never
        // comes.
        ZLog(kTag, this, kZLogWarn, "unsupported auth type %d.", static_cast<int>(method));
        server->handleUserAuthResponse(ZResult(-5), /*needUserAgent=*/false);
        return;
    }
    std::vector<ZRef<ZSelector>> observers;
    {
        Lock lock(m_lock);
        ZLog(kTag, this, kZLogDebug, "asking auth %d", method);
        if (!beginCallOutLocked())
            return;
        // A viewer that asks to watch gets an observing connection: its
        // injector injects nothing and its input channel answers each
        // refused event with the observe-mode error.
        for (const Entry& entry : m_servers)
            if (entry.server.get() == server) {
                entry.params->askMethodTwo = method == kTLPAuthMethodAskToObserve;
                entry.params->observeOnly = method == kTLPAuthMethodAskToObserve;
            }
        observers = m_askObservers;
    }
    for (const ZRef<ZSelector>& observer : observers) {
        observer->retainTarget();
        (void)observer->perform(static_cast<MObject*>(this), static_cast<MObject*>(server),
                                static_cast<MObject*>(credentials));  // observers answer through the server
        observer->releaseTarget();
    }
    endCallOut();
}

void TLUserServer::serverEnded(TLPServer* server, ZResult) {
    bool isRemoved = false;
    {
        Lock lock(m_lock);
        auto it = std::find_if(m_servers.begin(), m_servers.end(),
                               [server](const Entry& entry) { return entry.server.get() == server; });
        if (it == m_servers.end()) {
            ZLog(kTag, this, kZLogInfo, "tlp not found");
        } else {
            ZLog(kTag, this, kZLogInfo, "local tlp failed");
            m_servers.erase(it);
            isRemoved = beginCallOutLocked();
        }
    }
    if (isRemoved) {
        changeObservers.fire(static_cast<MObject*>(this));
        endCallOut();
    }
}
