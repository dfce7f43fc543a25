#include "Service/Cloud/TLGSConnection.h"

#include <cstring>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Crypto/ZMD5.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Device/ZDeviceInfo.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/System/ZRandom.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/ZHTTPCookie.h"
#include "ArborModules/HTTPProto/ZHTTPCookieManager.h"
#include "ArborModules/HTTPProto/ZHTTPRequest.h"
#include "ArborModules/HTTPProto/ZHTTPResponse.h"
#include "ArborModules/HTTPProto/ZHTTPURLLoader.h"
#include "ArborModules/JSON/ZJSON.h"
#include "ArborModules/Network/ZNetworkReachability.h"
#include "Service/Cloud/TLGSMessage.h"

Z_DEFINE_CLASS_NAME(TLGSConnection);
Z_REGISTER_CLASS(TLGSConnection, &TLGSConnection::createObject);

namespace {

constexpr const char kTag[] = "TLGSConnection";

ZRef<ZString> text(const char* utf8) { return ZString::stringWithUTF8String(utf8); }

bool isLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

}  // namespace

ZRef<TLGSConnection> TLGSConnection::sharedInstance() { return ZSharedInstance<TLGSConnection>(); }

ZRef<TLGSConnection> TLGSConnection::create() { return ZRef<TLGSConnection>(new TLGSConnection); }

ZRef<ZObject> TLGSConnection::createObject() { return create(); }

TLGSConnection::TLGSConnection() {
    m_reachability = ZCreateInstance<ZNetworkReachability>();
    if (m_reachability)
        m_reachability->reachabilityObservers.add(
            ZSelector::createWithMethod(this, &TLGSConnection::reachabilityChanged));
}

TLGSConnection::~TLGSConnection() {
    if (m_reachability)
        m_reachability->reachabilityObservers.removeCallbacksForTarget(this);
    disconnect();
}

void* TLGSConnection::conformsTo(ZClassName name) { return ZConformsToChain<TLGSConnection, ZObject>(this, name); }

double TLGSConnection::now() const {
    return m_clock ? m_clock() : ZDate::timeIntervalSinceReferenceDate();
}

const char* TLGSConnection::stateName(int32_t state) {
    static const char* const kNames[] = {"NoConnection", "Connecting",  "Connected", "UpgradeRequired",
                                         "ServerError",  "SSLError",    "ProxyError"};
    return state >= 0 && state < 7 ? kNames[state] : nullptr;
}

const char* TLGSConnection::loginStateName(int32_t state) {
    static const char* const kNames[] = {"NoLogin", "WrongLogin", "LoggingIn", "LoggedIn", "LoggingOut"};
    return state >= 0 && state < 5 ? kNames[state] : nullptr;
}

ZResult TLGSConnection::setURL(ZURL* url, const ZString* productID, const ZString* productCode,
                               const ZString* productVersion, int32_t mode, const ZDictionary* extraRegisterFields) {
    const std::string scheme = url ? ZStringToUTF8(url->scheme().get()) : std::string();
    if (scheme != "http" && scheme != "https") {
        ZLog(kTag, this, kZLogDebug, "bad GS url");
        return kZErrFail;
    }
    // Plain http stays accepted (stored settings may hold such a URL), but the
    // gateway carries session keys, tasks and access lists: say so once.
    if (scheme == "http" && !isLoopbackHost(ZStringToUTF8(url->host().get())) && !m_hasWarnedPlainURL) {
        m_hasWarnedPlainURL = true;
        ZLog(kTag, this, kZLogWarn, "gateway URL is not encrypted (http)");
    }
    m_url.reset(url);
    m_extraRegisterFields.reset(const_cast<ZDictionary*>(extraRegisterFields));
    m_productID.reset(const_cast<ZString*>(productID));
    m_productCode.reset(const_cast<ZString*>(productCode));
    m_productVersion.reset(const_cast<ZString*>(productVersion));
    m_mode = mode;
    ZRef<ZString> absolute = url->absoluteString();
    ZLog(kTag, this, kZLogDebug, "primary URL: [%s].", absolute ? absolute->UTF8String() : "NULL");
    rebuildUserAgent();
    return kZOK;
}

void TLGSConnection::rebuildUserAgent() {
    std::string agent;
    if (m_productCode) {
        agent = ZStringToUTF8(m_productCode.get());
        if (m_productVersion)
            agent += " " + ZStringToUTF8(m_productVersion.get());
    }
    if (m_machineUID) {
        if (!agent.empty())
            agent += " ";
        agent += ZStringToUTF8(m_machineUID.get());
    }
    m_userAgent = text(agent.c_str());
}

ZRef<ZString> TLGSConnection::userAgent() const { return m_userAgent; }
ZRef<ZString> TLGSConnection::machineUID() const { return m_machineUID; }
ZRef<ZString> TLGSConnection::machineName() const { return m_machineName; }
ZRef<ZString> TLGSConnection::sessionId() const { return m_sessionId; }
ZRef<ZArray> TLGSConnection::validatedACL() const { return m_validatedACL; }
ZRef<ZDictionary> TLGSConnection::atriumInfo() const { return m_atriumInfo; }
ZRef<ZDictionary> TLGSConnection::userInfo() const { return m_userInfo; }
ZRef<ZURL> TLGSConnection::url() const { return m_url; }

void TLGSConnection::connectIfIdle() {
    if (!m_url)
        return;
    switch (m_state) {
    case kTLGSNoConnection:
    case kTLGSServerError:
    case kTLGSSSLError:
    case kTLGSProxyError:
        connect();
        break;
    default:
        break;
    }
}

void TLGSConnection::connect() {
    m_isStarted = true;
    const bool hasCredentials = m_accessToken || (m_login && m_passwordHash);
    setState(kTLGSConnecting, hasCredentials ? kTLGSLoggingIn : kTLGSNoLogin);
    m_isReconnectPending = false;
    sendRegister();
}

void TLGSConnection::cancelOwnedMessages() {
    if (m_registerMessage) {
        m_registerMessage->cancel();
        m_registerMessage.reset();
    }
    if (m_tokenLoader) {
        m_tokenLoader->cancel();
        m_tokenLoader.reset();
    }
}

void TLGSConnection::disconnect() {
    cancelOwnedMessages();
    m_isStarted = false;
    m_state = kTLGSNoConnection;
    m_hasConninfoTimeout = false;
}

void TLGSConnection::updateRegistration(const ZArray* acl, const ZDictionary* permissions, const ZArray* capabilities) {
    auto copyOf = [](const ZObject* value) { return value ? value->copy() : ZRef<ZObject>(); };
    if (acl)
        m_acl.reset(ZConformsTo<ZArray>(copyOf(acl).get()));
    if (permissions)
        m_permissions.reset(ZConformsTo<ZDictionary>(copyOf(permissions).get()));
    if (capabilities)
        m_capabilities.reset(ZConformsTo<ZArray>(copyOf(capabilities).get()));
    if (m_isStarted)
        connect();
}

void TLGSConnection::setLogin(const ZString* login, const ZString* password) {
    ZRef<ZString> hash;
    if (password && password->length() > 0)
        hash = ZMD5::hexDigestOfString(password, /*uppercase=*/false);
    m_login.reset(const_cast<ZString*>(login));
    if (hash && hash->length() > 0) {
        m_passwordHash = hash;
        if (m_isStarted)
            connect();
    }
}

void TLGSConnection::setTokens(const ZString* accessToken, const ZString* refreshToken) {
    m_accessToken.reset(const_cast<ZString*>(accessToken));
    m_refreshToken.reset(const_cast<ZString*>(refreshToken));
    m_expiredAccessToken.reset();
    if (m_isStarted)
        connect();
}

void TLGSConnection::sendRegister() {
    ZLog(kTag, this, kZLogDebug, "sending client register message");
    ZRef<ZDeviceInfo> device = ZDeviceInfo::sharedInstance();
    ZRef<ZMutableDictionary> body = ZMutableDictionary::dictionary();
    auto put = [&](const char* key, MObject* value) {
        if (value)
            (void)body->setObjectForKey(value, text(key).get());  // string keys and plist values: accepted
    };
    ZRef<ZString> name = device ? device->computerName() : nullptr;
    put("machinename", (name ? name : text("<unknown>")).get());
    ZRef<ZString> uid;
    ZRef<ZString> uidSW;
    if (device) {
        if (m_mode == 2) {
            uid = device->userDeviceUIDSW();
            uidSW = uid;
        } else {
            uid = device->deviceUID();
            uidSW = device->deviceUIDSW();
        }
    }
    put("deviceuid", uid.get());
    if (uidSW && !(uid && uid->isEqual(uidSW.get())))
        put("deviceuidsw", uidSW.get());
    if (device)
        put("deviceinfodict", device->dictionaryRepresentation().get());
    put("product_id", m_productID.get());
    put("product_version", m_productVersion.get());
    if (m_accessToken) {
        put("access_token", m_accessToken.get());
    } else if (m_login && m_passwordHash) {
        put("login", m_login.get());
        put("password", m_passwordHash.get());
    }
    put("acl", m_acl.get());
    put("permissions", m_permissions.get());
    put("capabilities", m_capabilities.get());
    if (m_extraRegisterFields) {
        ZRef<ZMutableArray> keys = m_extraRegisterFields->allKeys();
        for (uint64_t i = 0; keys && i < keys->count(); ++i) {
            ZRef<ZObject> key = keys->objectAtIndex(i);
            (void)body->setObjectForKey(m_extraRegisterFields->objectForKey(key.get()).get(), key.get());  // copied entries
        }
    }
    ZLog(kTag, this, kZLogDebug, "devUID %s, sw %s", uid ? uid->UTF8String() : "(null)", uidSW ? uidSW->UTF8String() : "(null)");
    ZLog(kTag, this, kZLogDebug, "register %N", TLGSMessage::redactedDescription(body.get()).get());
    m_registerMessage = sendMessage(text("register").get(), body.get());
}

ZRef<TLGSMessage> TLGSConnection::sendMessage(const ZString* name, const ZDictionary* body) {
    ZRef<TLGSMessage> message = messageWithName(name, body, /*longPoll=*/false);
    message->finishObservers.add(ZSelector::createWithMethod(this, &TLGSConnection::httpFinish));
    // The register being replaced is cancelled before the new one goes out.
    if (ZStringToUTF8(name) == "register" && m_registerMessage) {
        m_registerMessage->cancel();
        m_registerMessage.reset();
    }
    message->send();
    return message;
}

ZRef<TLGSMessage> TLGSConnection::messageWithName(const ZString* name, const ZDictionary* body, bool longPoll) {
    return TLGSMessage::create(this, m_url.get(), name, body, longPoll, m_userAgent.get());
}

void TLGSConnection::httpFinish(TLGSMessage* message, ZDictionary* reply) {
    m_reconnectDelay = kInitialReconnectDelay;
    const std::string name = ZStringToUTF8(message ? message->name().get() : nullptr);
    ZLog(kTag, this, kZLogDebug, "httpfinish: %s", name.c_str());
    if (name != "register" || !reply)
        return;
    ZLog(kTag, this, kZLogDebug, "reply %N", TLGSMessage::redactedDescription(reply).get());
    m_machineUID = reply->stringForKey(text("machineuid").get());
    if (m_machineUID) {
        ZLog(kTag, this, kZLogInfo, "Computer ID: %s", m_machineUID->UTF8String());
        rebuildUserAgent();
    }
    m_machineName = reply->stringForKey(text("machine_name").get());
    m_sessionId.reset();
    m_sessionTime = 0;
    m_loginStatus.reset();
    m_acl.reset();
    if (ZRef<ZHTTPCookieManager> cookies = ZHTTPCookieManager::sharedManager(); cookies && message->url()) {
        const bool isSecure = ZStringToUTF8(message->url()->scheme().get()) == "https";
        ZRef<ZMutableArray> found = cookies->cookiesForRequest(message->url()->host().get(), text("/").get(), isSecure);
        for (uint64_t i = 0; found && i < found->count() && !m_sessionId; ++i) {
            ZHTTPCookie* cookie = ZConformsTo<ZHTTPCookie>(found->objectAtIndexUnretained(i));
            ZRef<ZMutableDictionary> values = cookie ? cookie->values() : nullptr;
            if (values)
                m_sessionId = values->stringForKey(text("sessionid").get());
        }
    }
    if (!m_sessionId) {
        ZLog(kTag, this, kZLogDebug, "no session id");
        scheduleReconnect(kTLGSReasonServerError);
        return;
    }
    m_sessionTime = now();
    ZLog(kTag, this, kZLogDebug, "got session %s", m_sessionId->UTF8String());
    m_loginStatus = reply->numberForKey(text("login_status").get());
    m_atriumInfo = reply->dictionaryForKey(text("atrium_info").get());
    m_validatedACL = reply->arrayForKey(text("validated_acl").get());
    m_grantedPermissions = reply->dictionaryForKey(text("permissions").get());
    m_tokenInfo = reply->dictionaryForKey(text("token_info").get());
    m_userInfo = reply->dictionaryForKey(text("user_info").get());
    m_userPermissions = reply->arrayForKey(text("user_permissions").get());
    if (ZRef<ZNumber> timeout = reply->numberForKey(text("conninfo_timeout").get())) {
        m_hasConninfoTimeout = true;
        m_conninfoTimeout = static_cast<double>(timeout->longLongValue());
    }
    didConnect();
}

void TLGSConnection::didConnect() {
    ZNumber* status = ZConformsTo<ZNumber>(m_loginStatus.get());
    if (status && status->longLongValue() == 1) {
        setState(kTLGSConnected, kTLGSLoggedIn);
        return;
    }
    if (status && m_accessToken && m_refreshToken) {
        // The gateway refused the access token: ask for new tokens and stay
        // "Connecting" meanwhile.
        m_expiredAccessToken = m_accessToken;
        m_accessToken.reset();
        ZLog(kTag, this, kZLogDebug, "access token expired, trying to refresh");
        startTokenRefresh();
        return;
    }
    if (status && m_expiredAccessToken)
        setState(kTLGSConnected, kTLGSWrongLogin);
    else
        setState(kTLGSConnected, kTLGSNoLogin);
}

void TLGSConnection::startTokenRefresh() {
    ZRef<ZString> endpoint = m_tokenInfo ? m_tokenInfo->stringForKey(text("token").get()) : nullptr;
    auto bodyWith = [&](ZString* accessToken, ZString* refreshToken) {
        ZRef<ZMutableDictionary> body = ZMutableDictionary::dictionary();
        if (m_productID)
            (void)body->setObjectForKey(m_productID.get(), text("client_id").get());  // key and value are set
        if (accessToken)
            (void)body->setObjectForKey(accessToken, text("access_token").get());  // key and value are set
        if (refreshToken)
            (void)body->setObjectForKey(refreshToken, text("refresh_token").get());  // key and value are set
        (void)body->setObjectForKey(text("refresh_token").get(), text("grant_type").get());  // key and value are set
        return body;
    };
    ZRef<ZMutableDictionary> body = bodyWith(m_expiredAccessToken.get(), m_refreshToken.get());
    ZRef<ZURL> url;
    if (endpoint) {
        ZRef<ZString> query = ZURL::queryStringWithDictionary(body.get());
        url = ZURL::URLWithString(endpoint->stringByAppendingFormat("?%s", ZStringToUTF8(query.get()).c_str()).get());
        // The tokens never reach the log.
        ZRef<ZString> shown = ZURL::queryStringWithDictionary(bodyWith(text("***").get(), text("***").get()).get());
        ZLog(kTag, this, kZLogDebug, "token refresh: %s?%s", ZStringToUTF8(endpoint.get()).c_str(), ZStringToUTF8(shown.get()).c_str());
    }
    ZRef<ZHTTPRequest> request = url ? ZHTTPRequest::requestWithURLMethod(url.get(), text("GET").get()) : nullptr;
    ZRef<ZHTTPURLLoader> loader = request ? ZHTTPURLLoader::loaderWithRequest(request.get()) : nullptr;
    if (!loader) {
        // No endpoint in the register reply: a failed refresh.
        ZLog(kTag, this, kZLogDebug, "no token endpoint");
        requestReconnect(kTLGSReasonDisconnected);
        return;
    }
    loader->addCompletionCallback(ZSelector::createWithMethod(this, &TLGSConnection::tokenRefreshFinished));
    m_tokenLoader = loader;
    if (ZCheckResult(loader->load(kTokenRefreshTimeout)).failed()) {
        m_tokenLoader.reset();
        requestReconnect(kTLGSReasonDisconnected);
    }
}

void TLGSConnection::tokenRefreshFinished(ZHTTPURLLoader* loader, ZResult code, ZHTTPResponse* response, ZData* body) {
    if (loader != m_tokenLoader.get())
        return;  // cancelled or replaced
    ZRef<ZHTTPURLLoader> kept = std::move(m_tokenLoader);
    ZRef<ZObject> parsed;
    ZRef<ZString> json;
    if (code.ok() && response && response->statusCode() == 200 && body && body->length() > 0)
        json = ZString::stringWithData(body, kZStringEncodingUTF8);
    ZDictionary* reply = nullptr;
    if (json && ZJSON::objectFromString(json.get(), parsed).ok())
        reply = ZConformsTo<ZDictionary>(parsed.get());
    if (!reply) {
        ZLog(kTag, this, kZLogDebug, "token refresh failed (%d)", code.code());
        requestReconnect(kTLGSReasonDisconnected);
        return;
    }
    ZRef<ZNumber> status = reply->numberForKey(text("status").get());
    if (!status || status->longLongValue() != 0) {
        ZLog(kTag, this, kZLogDebug, "token refresh refused");
        setState(kTLGSConnected, kTLGSWrongLogin);
        return;
    }
    m_accessToken = reply->stringForKey(text("access_token").get());
    m_expiredAccessToken.reset();
    m_refreshToken = reply->stringForKey(text("refresh_token").get());
    tokenObservers.fire();
    connect();
}

void TLGSConnection::scheduleReconnect(int32_t reason) {
    if (m_isReconnectPending)
        return;
    m_isReconnectPending = true;
    switch (reason) {
    case kTLGSReasonServerError: {
        const uint32_t draw = m_random ? m_random() : ZRandom32();
        const double r = static_cast<double>(draw % 60 + 30);
        if (r > m_reconnectDelay)
            m_reconnectDelay = r;
        setState(kTLGSServerError, kTLGSNoLogin);
        break;
    }
    case kTLGSReasonTLS:
        setState(kTLGSSSLError, kTLGSNoLogin);
        break;
    case kTLGSReasonProxy:
        setState(kTLGSProxyError, kTLGSNoLogin);
        break;
    default:
        setState(kTLGSNoConnection, kTLGSNoLogin);
        break;
    }
    m_atriumInfo.reset();
    if (!m_isStarted)
        return;
    ZLog(kTag, this, kZLogDebug, "scheduling reconnect in %1.1f sec", m_reconnectDelay);
    ZRef<ZSelector> fire = ZSelector::createWithMethod(this, &TLGSConnection::reconnectTimerFired);
    if (m_timerScheduler)
        m_timerScheduler(fire, m_reconnectDelay);
    else
        (void)ZPerformSelectorAfterDelay(fire, ZRunLoop::mainRunLoop().get(), m_reconnectDelay);  // a refused timer leaves the reachability path
    if (!(reason == kTLGSReasonDisconnected && m_mode != 1 && m_mode != 2)) {
        m_reconnectDelay *= 2;
        if (m_reconnectDelay > kMaxReconnectDelay)
            m_reconnectDelay = kMaxReconnectDelay;
    }
}

void TLGSConnection::reconnectTimerFired() {
    // A connection its owner switched off stays off.
    if (!m_isStarted)
        return;
    connectIfIdle();
}

void TLGSConnection::reachabilityChanged(bool hasInternet) {
    if (!hasInternet || !m_isReconnectPending)
        return;
    ZLog(kTag, this, kZLogDebug, "Reachability changed (now reachable).");
    connectIfIdle();
}

bool TLGSConnection::handleSessionExpiry(bool mayResendAtOnce) {
    if (!m_isStarted)
        return false;
    const double d = now() - m_sessionTime;
    if (mayResendAtOnce && d < kSessionGrace) {
        ZLog(kTag, this, kZLogDebug, "immediate reconnect, session validity %f", d);
        return true;
    }
    ZLog(kTag, this, kZLogDebug, "session expired, reconnecting");
    (void)ZPerformSelector(ZSelector::createWithMethod(this, &TLGSConnection::connect), ZRunLoop::mainRunLoop().get(),
                           /*runNowIfOnMainThread=*/false);  // refused only while the loop shuts down
    return false;
}

void TLGSConnection::upgradeRequired() {
    if (!m_isStarted)
        return;
    ZLog(kTag, this, kZLogDebug, "server told upgrade is required");
    setState(kTLGSUpgradeRequired, kTLGSNoLogin);
}

void TLGSConnection::setState(TLGSConnectionState state, TLGSLoginState loginState) {
    const bool changed = state != m_state || loginState != m_loginState;
    m_state = state;
    m_loginState = loginState;
    if (changed) {
        ZRef<TLGSConnection> keep(this);
        stateObservers.fire();
    }
}

ZRef<ZString> TLGSConnection::accountName() const {
    if (m_userInfo)
        return m_userInfo->stringForKey(text("email").get());
    return m_login;
}

bool TLGSConnection::hasPermission(const char* name) const {
    if (!m_userPermissions)
        return true;
    for (uint64_t i = 0; i < m_userPermissions->count(); ++i) {
        ZString* s = ZConformsTo<ZString>(m_userPermissions->objectAtIndexUnretained(i));
        if (s && ZStringToUTF8(s) == name)
            return true;
    }
    return false;
}
