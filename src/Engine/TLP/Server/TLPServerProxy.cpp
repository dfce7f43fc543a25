// TLPServer: passing channels to the user agent behind the proxy.
#include <cinttypes>

#include "ArborFoundation/Logging/ZLog.h"
#include "Engine/TLP/Server/TLPServer.h"

void TLPServer::connectProxy() {
    Lock lock(m_lock);
    if (m_isStopped)
        return;
    // No user proxy in this build: the agent cannot be reached.
    ZLog("TLPServer", this, 3, "no user agent for channel %" PRId64, m_pendingChannel);
    sendChannelOpenStatus(m_pendingChannel, kErrProxyFailed);
}
