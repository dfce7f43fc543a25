// ZHTTPConnectionGeneric: the registered ZHTTPConnection. Each exchange runs
// on a ZHTTPSimpleConnection (its own thread); every event it reports is
// posted to the main thread, where this object follows redirects, answers
// Digest challenges and tells the observers.
//
// Redirects (301, 302, 303, 307, with a redirect handler): at most
// kMaxRedirects are followed; a Location is used only when it is an http or
// https URL or a reference relative to the current one, and never leads
// from https to http. A 303 turns into a GET without body. When the origin
// (scheme, host, port) changes, the Authorization and Cookie fields and the
// body are dropped.
//
// Challenges (401, with challenge observers): a Digest challenge is
// answered once from the credential storage, else offered to the challenge
// observers; when no answer is given while they run (useCredential), or the
// challenge cannot be answered, the 401 is delivered as the response with its
// body, so that the exchange still ends with one finish.
//
// Threads: main thread only (see ZHTTPConnection). Events of a wire
// connection that was replaced or cancelled never arrive.
#pragma once

#include <cstdint>

#include "ArborModules/HTTPProto/ZHTTPConnection.h"

class ZHTTPProtectionSpace;
class ZHTTPSimpleConnection;
class ZMutableData;
class ZString;

class ZHTTPConnectionGeneric : public ZHTTPConnection {
    Z_DECLARE_CLASS();

public:
    static constexpr int32_t kMaxRedirects = 10;
    // The most bytes of a 401 body kept while its challenge is handled.
    static constexpr uint64_t kMaxChallengeBody = 1 << 20;

    static ZRef<ZObject> create();
    void* conformsTo(ZClassName name) override;

    bool usesSystemProxySettings() override { return false; }
    void setRequest(ZHTTPRequest* request) override;
    void setKeepAlive(bool keepAlive) override { m_isKeepAlive = keepAlive; }
    void setCookieManager(ZHTTPCookieManager* manager) override;
    void setCredentialStorage(ZHTTPCredentialStorage* storage) override;
    void setUseProxy(bool useProxy) override { m_usesProxy = useProxy; }
    void setVerifyPeer(bool verifyPeer) override { m_verifiesPeer = verifyPeer; }
    void start() override;
    void cancel() override;
    void setTimeout(double seconds) override;
    ZRef<ZHTTPRequest> currentRequest() override;
    void stop() override { cancel(); }
    void restart() override;
    void useCredential(ZHTTPCredential* credential, ZHTTPAuthChallenge* challenge) override;

    // The receivers of the wire connection's events, on the main thread.
    void wireDidReceiveSocketInfo(MObject* info);
    void wireDidReceiveResponse(ZHTTPResponse* response);
    void wireDidReceiveData(ZData* data);
    void wireDidFinish();
    void wireDidFail(ZError* error);

    // The request to follow for a Location value, or null when it must not
    // be followed.
    static ZRef<ZHTTPRequest> redirectRequestForLocation(ZHTTPRequest* current, const ZString* location,
                                                         int32_t status);

    bool isCancelled() const { return m_isCancelled; }

protected:
    ZHTTPConnectionGeneric();
    ~ZHTTPConnectionGeneric() override;

private:
    class Relay;
    void handleResponse(ZHTTPResponse* response);
    void handleFinish();
    // Answers the 401 kept in m_challengeResponse; true when a new exchange
    // was started for it.
    bool handleChallenge();
    // Sets Authorization on a copy of the current request and restarts.
    bool authorizeAndRestart(ZHTTPAuthChallenge* challenge, ZHTTPCredential* credential);
    // Delivers the kept 401 with its body and the finish.
    void deliverChallengeResponse();
    void releaseWire();

    ZRef<ZHTTPSimpleConnection> m_wire;
    ZRef<Relay> m_relay;                   // the wire's event path; detached when the wire goes
    ZRef<ZHTTPRequest> m_request;
    ZRef<ZHTTPRequest> m_redirectRequest;
    bool m_isRedirecting = false;
    bool m_isAuthenticating = false;
    int32_t m_redirectCount = 0;
    ZRef<ZHTTPResponse> m_challengeResponse;
    ZRef<ZMutableData> m_challengeBody;
    ZRef<ZHTTPCredential> m_credential;
    ZRef<ZHTTPProtectionSpace> m_protectionSpace;
    uint64_t m_restartCount = 0;           // exchanges started, to see a restart inside a callback
    double m_timeout = 60.0;
    bool m_isStarted = false;
    bool m_isKeepAlive = true;
    bool m_isCancelled = false;
    ZRef<ZHTTPCredentialStorage> m_credentialStorage;
    ZRef<ZHTTPCookieManager> m_cookieManager;
    bool m_verifiesPeer = true;
    bool m_usesProxy = true;
};
