#include "ArborModules/WebSocket/ZWebSocketClient.h"

Z_DEFINE_CLASS_NAME(ZWebSocketClient);

void* ZWebSocketClient::conformsTo(ZClassName name) {
    return ZConformsToChain<ZWebSocketClient, ZObject, MCancellable>(this, name);
}
