#include "Agent/App/TLRequestController.h"

#include "ArborFoundation/Logging/ZLog.h"
#include "Engine/TLP/Server/TLPServer.h"

Z_DEFINE_CLASS_NAME(TLRequestController);

ZRef<TLRequestController> TLRequestController::create() { return ZRef<TLRequestController>(new TLRequestController()); }

void* TLRequestController::conformsTo(ZClassName name) { return ZConformsToChain<TLRequestController, ZObject>(this, name); }

void TLRequestController::showRequest(TLPServer* server, TLPServerAuthCredentials* credentials) {
    (void)credentials;  // nothing of the request can be shown
    ZLog(kLogTag, this, 2, "no prompt can be shown, refusing the request.");
    refuseRequest(server);
}

void TLRequestController::refuseRequest(TLPServer* server) {
    if (server)
        server->handleUserAuthResponse(ZResult(kRefused), /*needUserAgent=*/false);
}
