// TLGSMessage: one request to the cloud gateway: a POST of a binary property
// list dictionary to the gateway path plus "/" and the name, answered by a
// binary property list dictionary with an integer "status". The message
// decides whether a failure goes to its own failure observers, to a long
// poll's time-out observers, or to the connection (which reconnects), and it
// waits across a lapsed gateway session and resends itself.
//
// Observers (add before send): finish (message, reply dictionary) on status
// 0; timeout (message) for a long poll's time-out; failure (message, code).
// Releasing the last reference cancels the exchange.
//
// Threads: main run loop only, together with its connection.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"
#include "ArborModules/HTTPProto/MHTTPRedirectHandler.h"

class TLGSConnection;
class ZData;
class ZDictionary;
class ZError;
class ZHTTPConnection;
class ZHTTPRequest;
class ZHTTPResponse;
class ZMutableData;
class ZString;
class ZURL;

// Result codes of gateway requests.
enum : int32_t {
    kTLGSErrBadReply = -601,         // unusable reply or an HTTP status other than 200
    kTLGSErrSessionInvalid = -10005,  // the gateway session lapsed
    kTLGSErrUpgradeRequired = -10009,
    kTLGSErrServerError = -10051,
};

class TLGSMessage : public ZObject, public MHTTPRedirectHandler {
    Z_DECLARE_CLASS();

public:
    // The largest reply body taken; a longer one is refused as -601 as soon
    // as it passes this size.
    static constexpr uint64_t kMaxReplyLength = 16u << 20;

    // Used by TLGSConnection::messageWithName.
    static ZRef<TLGSMessage> create(TLGSConnection* connection, ZURL* gatewayURL, const ZString* name,
                                    const ZDictionary* body, bool longPoll, const ZString* userAgent);
    void* conformsTo(ZClassName name) override;

    // The request URL for a gateway URL and a name: the gateway's path with
    // the name appended after a "/" (none added after "/" or "\"), scheme,
    // host and port kept; query, fragment and credentials dropped.
    static ZRef<ZURL> requestURL(const ZURL* gatewayURL, const ZString* name);
    // The dictionary's description with the values of credential keys
    // ("password", "access_token", "refresh_token", "cryptkey") at any depth
    // shown as "***".
    static ZRef<ZString> redactedDescription(const ZDictionary* dictionary);

    // Before send; -1 (the default) leaves the HTTP layer's.
    void setTimeout(double seconds) { m_timeout = seconds; }
    void send();
    void cancel();

    ZRef<ZString> name() const;
    ZRef<ZURL> url() const;
    int32_t status() const { return m_status; }
    bool isLongPoll() const { return m_isLongPoll; }

    // Handles a finished exchange's response head (may be null) and body as
    // a reply; also the entry of the reply fuzz target.
    void handleReply(ZHTTPResponse* response, const ZData* body);

    ZRef<ZHTTPRequest> connectionWillRedirect(ZHTTPConnection* connection, ZHTTPRequest* proposed,
                                              ZHTTPResponse* response) override;

    ZCallbackList finishObservers;
    ZCallbackList timeoutObservers;
    ZCallbackList failureObservers;

protected:
    TLGSMessage() = default;
    ~TLGSMessage() override;

private:
    void didReceiveResponse(ZObject* connection, ZHTTPResponse* response);
    void didReceiveData(ZObject* connection, ZData* data);
    void didFinish(ZObject* connection);
    void didFail(ZObject* connection, ZError* error);
    void didFailHTTPWithError(int32_t code);
    void notifyResult();
    void stopObserving();
    void releaseHTTPConnection();

    TLGSConnection* m_connection = nullptr;  // the creator; outlives its requests
    ZRef<ZString> m_name;
    ZRef<ZURL> m_url;
    ZRef<ZDictionary> m_body;
    bool m_isLongPoll = false;
    ZRef<ZString> m_userAgent;
    double m_timeout = -1.0;
    double m_sendTime = 0;
    ZRef<ZHTTPConnection> m_httpConnection;
    ZRef<ZHTTPResponse> m_response;
    ZRef<ZMutableData> m_responseData;
    int32_t m_status = kTLGSErrBadReply;
    bool m_isObservingConnection = false;
    // Resent at once after a lapsed session since the owner's send: a
    // second lapse waits for the reconnect.
    bool m_hasResentAtOnce = false;
    bool m_isResending = false;
};
