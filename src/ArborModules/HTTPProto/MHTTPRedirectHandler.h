// MHTTPRedirectHandler: decides whether a connection follows a redirect.
// A connection asks it, on the main thread, for each 301, 302, 303 or 307
// response with the request it proposes (null when the Location could not be
// used) and answers the request to follow, or null to refuse, which ends the
// exchange with kZErrHTTPBodyTooLong (-603).
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZHTTPConnection;
class ZHTTPRequest;
class ZHTTPResponse;

class MHTTPRedirectHandler : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    virtual ZRef<ZHTTPRequest> connectionWillRedirect(ZHTTPConnection* connection, ZHTTPRequest* proposed,
                                                      ZHTTPResponse* response) = 0;

protected:
    ~MHTTPRedirectHandler() override = default;
};
