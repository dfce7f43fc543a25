// ZHTTPConnection: the asynchronous HTTP client exchange every user goes
// through. connectionWithRequest makes the registered implementation; the
// user appends selectors to the public callback lists, may set a redirect
// handler, the timeout, the cookie manager and the credential storage, and
// calls start. The lists are performed on the main thread with (connection,
// argument): the socket information (or null), each final ZHTTPResponse,
// each body chunk (ZData), the finish (no argument), a failure (ZError), an
// authentication challenge (ZHTTPAuthChallenge). An exchange that is not
// cancelled ends with exactly one finish or one failure.
//
// sendSynchronousRequest runs one exchange on the calling thread.
//
// Threads: the connection's state belongs to the main thread: start, cancel,
// useCredential and the setters are called there, and the last reference is
// released there.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

class MHTTPRedirectHandler;
class ZData;
class ZError;
class ZHTTPAuthChallenge;
class ZHTTPCookieManager;
class ZHTTPCredential;
class ZHTTPCredentialStorage;
class ZHTTPRequest;
class ZHTTPResponse;

// Flags of connectionWithRequest.
enum : uint32_t {
    kZHTTPConnectionNoKeepAlive = 1u << 0,
    kZHTTPConnectionNoProxy = 1u << 1,
    kZHTTPConnectionNoPeerCheck = 1u << 2,
};

class ZHTTPConnection : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override;

    // A new connection of the registered implementation for the request,
    // configured from the flags; null when none fits.
    static ZRef<ZHTTPConnection> connectionWithRequest(ZHTTPRequest* request, uint32_t flags);
    // Runs the request on the calling thread without keep-alive, cookies or
    // a redirect handler; answers the body (empty when none arrived) and
    // sets response and error (each null when absent).
    static ZRef<ZData> sendSynchronousRequest(ZHTTPRequest* request, ZRef<ZHTTPResponse>& response,
                                              ZRef<ZError>& error);

    // Used to choose among several implementations.
    virtual bool usesSystemProxySettings() = 0;
    virtual void setRequest(ZHTTPRequest* request) = 0;
    virtual void setKeepAlive(bool keepAlive) = 0;
    virtual void setCookieManager(ZHTTPCookieManager* manager) = 0;
    virtual void setCredentialStorage(ZHTTPCredentialStorage* storage) = 0;
    virtual void setUseProxy(bool useProxy) = 0;
    virtual void setVerifyPeer(bool verifyPeer) = 0;
    // Starts once; later calls do nothing.
    virtual void start() = 0;
    // Stops everything; nothing is reported afterwards.
    virtual void cancel() = 0;
    virtual void setTimeout(double seconds) = 0;
    // The request to be followed while a redirect is pending, else the
    // current request.
    virtual ZRef<ZHTTPRequest> currentRequest() = 0;
    virtual void stop() = 0;
    // A new exchange for the current request.
    virtual void restart() = 0;
    // Answers a challenge the challenge observers were told.
    virtual void useCredential(ZHTTPCredential* credential, ZHTTPAuthChallenge* challenge) = 0;

    // Not retained; null: redirect responses are delivered like any other.
    void setRedirectHandler(MHTTPRedirectHandler* handler) { m_redirectHandler = handler; }
    MHTTPRedirectHandler* redirectHandler() const { return m_redirectHandler; }

    ZCallbackList socketObservers;
    ZCallbackList responseObservers;
    ZCallbackList dataObservers;
    ZCallbackList finishObservers;
    ZCallbackList errorObservers;
    ZCallbackList challengeObservers;

protected:
    ZHTTPConnection() = default;
    ~ZHTTPConnection() override = default;

    MHTTPRedirectHandler* m_redirectHandler = nullptr;
};
