// TLGSConnection: the service's client of the cloud gateway. It registers
// this computer ("register"), follows the gateway's session cookie, keeps the
// registration alive with a randomised, growing reconnect delay, and creates
// every other gateway request (messageWithName).
//
// The shared connection comes from the class registry (sharedInstance); a
// connectivity check makes a private one with create.
//
// Threads: everything runs on the main run loop; no locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

class TLGSMessage;
class ZData;
class ZHTTPResponse;
class ZHTTPURLLoader;
class ZArray;
class ZDictionary;
class ZNetworkReachability;
class ZObject;
class ZSelector;
class ZString;
class ZURL;

enum TLGSConnectionState : int32_t {
    kTLGSNoConnection = 0,
    kTLGSConnecting = 1,
    kTLGSConnected = 2,
    kTLGSUpgradeRequired = 3,
    kTLGSServerError = 4,
    kTLGSSSLError = 5,
    kTLGSProxyError = 6,
};

enum TLGSLoginState : int32_t {
    kTLGSNoLogin = 0,
    kTLGSWrongLogin = 1,
    kTLGSLoggingIn = 2,
    kTLGSLoggedIn = 3,
    kTLGSLoggingOut = 4,
};

// Why a request asks the connection to reconnect.
enum TLGSReconnectReason : int32_t {
    kTLGSReasonDisconnected = 0,
    kTLGSReasonTLS = 1,
    kTLGSReasonProxy = 2,
    kTLGSReasonServerError = 3,
};

class TLGSConnection : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr double kInitialReconnectDelay = 5.0;
    static constexpr double kMaxReconnectDelay = 120.0;
    // A session confirmed this recently lets a request resend at once after
    // the gateway called the session invalid.
    static constexpr double kSessionGrace = 30.0;

    // The process's shared connection, created on first use.
    static ZRef<TLGSConnection> sharedInstance();
    // A new private connection.
    static ZRef<TLGSConnection> create();
    static ZRef<ZObject> createObject();
    void* conformsTo(ZClassName name) override;

    // kZOK, or kZErrFail for a null URL or a scheme other than "http" or
    // "https" (case-sensitive); then nothing changes.
    ZResult setURL(ZURL* url, const ZString* productID, const ZString* productCode, const ZString* productVersion,
                   int32_t mode, const ZDictionary* extraRegisterFields);
    // Registers when a URL is set and the state is 0, 4, 5 or 6.
    void connectIfIdle();
    // Cancels the owned requests, forgets started, state 0 without telling
    // the observers. A reconnect timer already scheduled then does nothing.
    void disconnect();
    // Replaces each non-null value (of the expected kind, else null); when
    // started, registers again.
    void updateRegistration(const ZArray* acl, const ZDictionary* permissions, const ZArray* capabilities);
    // Sends a request whose replies the connection handles itself.
    ZRef<TLGSMessage> sendMessage(const ZString* name, const ZDictionary* body);
    // A new request with the current User-Agent text; not sent.
    ZRef<TLGSMessage> messageWithName(const ZString* name, const ZDictionary* body, bool longPoll);

    TLGSConnectionState state() const { return m_state; }
    TLGSLoginState loginState() const { return m_loginState; }
    bool isConnected() const { return m_state == kTLGSConnected; }
    static const char* stateName(int32_t state);
    static const char* loginStateName(int32_t state);
    ZRef<ZString> machineUID() const;
    ZRef<ZString> machineName() const;
    ZRef<ZString> sessionId() const;
    ZRef<ZArray> validatedACL() const;
    ZRef<ZDictionary> atriumInfo() const;
    ZRef<ZDictionary> userInfo() const;
    bool hasConninfoTimeout() const { return m_hasConninfoTimeout; }
    double conninfoTimeout() const { return m_conninfoTimeout; }
    ZRef<ZString> userAgent() const;
    ZRef<ZURL> url() const;
    ZRef<ZString> accountName() const;
    bool canEditGroups() const { return hasPermission("edit_groups"); }
    bool canEditMachines() const { return hasPermission("edit_machines"); }
    bool canViewReports() const { return hasPermission("reports"); }
    bool canRemoteControl() const { return hasPermission("remote_control"); }
    bool canUseSystemActions() const { return hasPermission("system_actions"); }
    bool canChat() const { return hasPermission("chat"); }

    // Credentials for owners that have them (the service sets none).
    void setLogin(const ZString* login, const ZString* password);
    void setTokens(const ZString* accessToken, const ZString* refreshToken);

    // Called by requests.
    void requestReconnect(int32_t reason) { scheduleReconnect(reason); }
    // A request got status -10005. True: resend at once (the session was
    // confirmed less than kSessionGrace ago and mayResendAtOnce); otherwise
    // registration starts again and the request waits for it.
    bool handleSessionExpiry(bool mayResendAtOnce);
    void upgradeRequired();
    void setSessionTime(double seconds) { m_sessionTime = seconds; }
    // Reachability observer: true when the computer has Internet access.
    void reachabilityChanged(bool hasInternet);

    // The delay the next scheduled reconnect will wait.
    double reconnectDelay() const { return m_reconnectDelay; }
    bool isReconnectPending() const { return m_isReconnectPending; }

    // Seconds since 2001-01-01 UTC.
    using Clock = std::function<double()>;
    // Schedules the selector after the delay.
    using TimerScheduler = std::function<void(ZRef<ZSelector>, double)>;
    // Tests: replace the clock, the timer and the random source of the
    // server-error delay (null restores each).
    void setClockForTesting(Clock clock) { m_clock = std::move(clock); }
    void setTimerSchedulerForTesting(TimerScheduler scheduler) { m_timerScheduler = std::move(scheduler); }
    void setRandomForTesting(std::function<uint32_t()> random) { m_random = std::move(random); }
    double now() const;

    // Called with no argument after every change of state or login state.
    ZCallbackList stateObservers;
    // Called with no argument after a successful token refresh.
    ZCallbackList tokenObservers;
    // Seconds a token refresh may take.
    static constexpr double kTokenRefreshTimeout = 60.0;

protected:
    TLGSConnection();
    ~TLGSConnection() override;

private:
    void connect();
    void sendRegister();
    void httpFinish(TLGSMessage* message, ZDictionary* reply);
    void didConnect();
    // Asks the token endpoint of the register reply for new tokens.
    void startTokenRefresh();
    void tokenRefreshFinished(ZHTTPURLLoader* loader, ZResult code, ZHTTPResponse* response, ZData* body);
    void scheduleReconnect(int32_t reason);
    void reconnectTimerFired();
    void setState(TLGSConnectionState state, TLGSLoginState loginState);
    void cancelOwnedMessages();
    void rebuildUserAgent();
    bool hasPermission(const char* name) const;

    ZRef<ZURL> m_url;
    int32_t m_mode = 0;
    ZRef<ZString> m_productID;
    ZRef<ZString> m_productCode;
    ZRef<ZString> m_productVersion;
    ZRef<ZDictionary> m_extraRegisterFields;
    ZRef<ZString> m_userAgent;
    ZRef<ZString> m_machineUID;
    ZRef<ZString> m_machineName;
    ZRef<ZString> m_sessionId;
    double m_sessionTime = 0;
    ZRef<ZObject> m_loginStatus;
    ZRef<ZDictionary> m_atriumInfo;
    ZRef<ZArray> m_validatedACL;
    ZRef<ZDictionary> m_grantedPermissions;
    ZRef<ZDictionary> m_tokenInfo;
    ZRef<ZDictionary> m_userInfo;
    ZRef<ZArray> m_userPermissions;
    // Read by the connection server's thread too.
    std::atomic<bool> m_hasConninfoTimeout{false};
    std::atomic<double> m_conninfoTimeout{-1.0};
    ZRef<ZArray> m_acl;
    ZRef<ZDictionary> m_permissions;
    ZRef<ZArray> m_capabilities;
    ZRef<ZString> m_login;
    ZRef<ZString> m_passwordHash;
    ZRef<ZString> m_accessToken;
    ZRef<ZString> m_expiredAccessToken;
    ZRef<ZString> m_refreshToken;
    TLGSConnectionState m_state = kTLGSNoConnection;
    TLGSLoginState m_loginState = kTLGSNoLogin;
    bool m_isStarted = false;
    bool m_isReconnectPending = false;
    bool m_hasWarnedPlainURL = false;  // a plain "http" URL off this machine was logged once
    double m_reconnectDelay = kInitialReconnectDelay;
    ZRef<TLGSMessage> m_registerMessage;
    ZRef<ZHTTPURLLoader> m_tokenLoader;  // the token refresh in flight
    ZRef<ZNetworkReachability> m_reachability;  // null when the platform has none
    Clock m_clock;
    TimerScheduler m_timerScheduler;
    std::function<uint32_t()> m_random;
};
