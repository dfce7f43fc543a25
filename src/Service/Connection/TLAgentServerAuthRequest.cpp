#include "Service/Connection/TLAgentServerAuthRequest.h"

#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"

Z_DEFINE_CLASS_NAME(TLAgentServerAuthRequest);

TLAgentServerAuthRequest::TLAgentServerAuthRequest() = default;
TLAgentServerAuthRequest::~TLAgentServerAuthRequest() = default;

ZRef<TLAgentServerAuthRequest> TLAgentServerAuthRequest::create(TLPServer* server,
                                                                TLPServerAuthCredentials* credentials,
                                                                const ZString* requestedSession) {
    ZRef<TLAgentServerAuthRequest> request(new TLAgentServerAuthRequest);
    request->server.reset(server);
    request->credentials.reset(credentials);
    request->requestedSession.reset(const_cast<ZString*>(requestedSession));
    return request;
}

void* TLAgentServerAuthRequest::conformsTo(ZClassName name) {
    return ZConformsToChain<TLAgentServerAuthRequest, ZObject>(this, name);
}
