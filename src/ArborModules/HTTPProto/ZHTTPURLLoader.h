// ZHTTPURLLoader: loads one request through a ZHTTPConnection, collects the
// response and the whole body, and reports once to its completion
// callbacks, each performed with (loader, result code, response, body):
// code 0 with the last response and the body, or the failure's code with the
// response when one had arrived and no body. Redirects are followed.
//
// Threads: as ZHTTPConnection (main thread); the loader has no lock.
#pragma once

#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZData;
class ZError;
class ZHTTPConnection;
class ZHTTPRequest;
class ZHTTPResponse;
class ZMutableData;
class ZSelector;
class ZURL;

class ZHTTPURLLoader : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZHTTPURLLoader> loaderWithRequest(ZHTTPRequest* request);
    void* conformsTo(ZClassName name) override;

    // Appended before load; performed in order.
    void addCompletionCallback(ZRef<ZSelector> callback);
    // Creates and starts the connection; returns at once. kZErrFail without
    // a request or a connection implementation.
    ZResult load(double timeoutSeconds);
    void cancel();
    ZRef<ZURL> URL() const;
    ZRef<ZHTTPResponse> response() const;

protected:
    explicit ZHTTPURLLoader(ZHTTPRequest* request);
    // Cancels the connection first.
    ~ZHTTPURLLoader() override;

private:
    void didReceiveResponse(ZObject* connection, ZHTTPResponse* response);
    void didReceiveData(ZObject* connection, ZData* data);
    void didFinish(ZObject* connection);
    void didFail(ZObject* connection, ZError* error);
    void report(ZResult code, ZData* body);

    class RedirectFollower;
    ZRef<ZHTTPRequest> m_request;
    ZRef<ZHTTPConnection> m_connection;
    ZRef<RedirectFollower> m_redirectFollower;
    ZRef<ZHTTPResponse> m_response;
    ZRef<ZMutableData> m_body;
    std::vector<ZRef<ZSelector>> m_completionCallbacks;
    bool m_hasReported = false;
};
