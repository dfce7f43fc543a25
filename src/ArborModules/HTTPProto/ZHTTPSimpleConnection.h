// ZHTTPSimpleConnection: one HTTP/1.1 exchange on the wire. It takes an idle
// kept-alive connection from the connection manager or opens a new one
// (through the socket connector, which tunnels through the process's proxy
// when one is set, and TLS for "https"), writes the request, reads the
// response head, stores cookies, decodes the chunked transfer coding and gzip
// or deflate content, and hands the body on in pieces of at most 8192 bytes.
//
// The exchange runs on a thread of its own named "ZHTTPSimpleConnection"
// (start) or on the caller's thread (performSynchronously) and reports
// through the five public callback lists, each performed with (connection,
// argument): the socket information of the input stream (or null), the
// ZHTTPResponse, each body chunk (ZMutableData), the finish (no argument),
// or one ZError. Exactly one of finish or error ends an exchange that was not
// cancelled; after cancel nothing more is reported.
//
// Bodies follow RFC 7230: responses to HEAD and 1xx, 204 and 304 responses
// have none; a chunked final transfer coding is decoded whatever its case; a
// body without length or chunked coding runs to the end of the connection.
// A body cut short (Content-Length not reached, chunked or gzip data ended
// early) is a failure, never a short body. A connection is kept for reuse
// only when its response was read exactly to its end. When a kept connection
// fails before the response head arrived, the request goes once more on a
// new connection if it is safe to resend: always after a failed write, and
// after a failed head read only for idempotent methods (never a POST that
// may have reached the server).
//
// Threads: the setters and start are called before the exchange runs; cancel
// may come from any thread. The lock guards every field and is given up
// around every blocking call and every callback.
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/MCancellable.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

class ZHTTPConnectionEntry;
class ZHTTPCookieManager;
class ZHTTPRequest;
class ZHTTPResponse;
class ZInputStream;
class ZOutputStream;
class ZProxyInfo;
class ZSocketConnector;
class ZString;
class ZThread;

class ZHTTPSimpleConnection : public ZObject, public MCancellable {
    Z_DECLARE_CLASS();

public:
    static constexpr uint64_t kBodyPieceSize = 8192;
    static constexpr double kDefaultTimeout = 30.0;
    static constexpr const char* kLogTag = "ZHTTPSimpleConnection";

    // A connection for the request (retained); keepAlive lets it reuse and
    // keep connections through the shared connection manager.
    static ZRef<ZHTTPSimpleConnection> connectionWithRequest(ZHTTPRequest* request, bool keepAlive);

    // "ZHTTPSimpleConnection", the ZObject answers, then "MCancellable".
    void* conformsTo(ZClassName name) override;

    virtual void setUseProxy(bool useProxy);
    virtual void setVerifyPeer(bool verifyPeer);
    // Starts the exchange on its own thread once; later calls do nothing.
    // kZOK, or the failure to start the thread.
    virtual ZResult start();
    // Connect time-out and the longest wait for response bytes, in seconds;
    // also applied at once to a connection in use.
    void setTimeout(double seconds);
    // Null: no cookies are sent or stored.
    void setCookieManager(ZHTTPCookieManager* manager);
    // Runs the exchange on the calling thread; the outcome goes to the lists.
    ZResult performSynchronously();
    // MCancellable: stops the exchange; no callback follows.
    void cancel() override;
    bool isCancelled();

    // Whether a request with this method may be sent again after a kept
    // connection failed while its response head was awaited.
    static bool isSafeToResend(const ZString* method);

    ZCallbackList socketObservers;
    ZCallbackList responseObservers;
    ZCallbackList dataObservers;
    ZCallbackList finishObservers;
    ZCallbackList errorObservers;

protected:
    ZHTTPSimpleConnection(ZHTTPRequest* request, bool keepAlive);
    ~ZHTTPSimpleConnection() override;

private:
    using Lock = std::unique_lock<std::recursive_mutex>;

    // The thread's body: performRequest, then finish or error.
    void requestThread();
    ZResult performRequest(Lock& lock);
    // Opens a new connection into m_entry.
    ZResult openConnection(Lock& lock);
    ZResult writeRequestHead(Lock& lock);
    // Reads the body through source and hands it to the data observers.
    // contentLength: the bytes source delivers, or -1 to read to its end.
    ZResult readBody(Lock& lock, ZInputStream* source, int64_t contentLength);
    // Fires the list with the lock given up.
    void fire(Lock& lock, ZCallbackList& list, ZSelectorArg argument);
    // The proxy the current settings give for the request's scheme, or
    // null (proxy off, no settings, or a direct connection).
    ZRef<ZProxyInfo> proxyLocked() const;
    // The connection manager's key: scheme, host, port, the settings that
    // change what a connection is, and the proxy it runs through (null:
    // direct).
    ZRef<ZObject> reuseKeyLocked(const ZProxyInfo* proxy) const;

    std::recursive_mutex m_lock;  // guards every field below
    double m_timeout = kDefaultTimeout;
    ZRef<ZHTTPRequest> m_request;
    const bool m_isKeepAlive;
    ZRef<ZHTTPConnectionEntry> m_entry;     // the connection in use
    ZRef<ZSocketConnector> m_connector;     // of a connection being opened
    ZRef<ZInputStream> m_openingInput;      // raw streams while TLS starts, for cancel
    ZRef<ZOutputStream> m_openingOutput;
    ZRef<ZInputStream> m_bodySource;        // the decoder chain while the body is read, for cancel
    ZRef<ZHTTPCookieManager> m_cookieManager;
    bool m_isStarted = false;
    bool m_isCancelled = false;
    bool m_verifiesPeer = true;
    bool m_usesProxy = true;
    ZRef<ZThread> m_thread;
};
