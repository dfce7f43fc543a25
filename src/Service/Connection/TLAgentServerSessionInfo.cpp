#include "Service/Connection/TLAgentServerSessionInfo.h"

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"

Z_DEFINE_CLASS_NAME(TLAgentServerSessionInfo);

TLAgentServerSessionInfo::TLAgentServerSessionInfo() = default;
TLAgentServerSessionInfo::~TLAgentServerSessionInfo() = default;

ZRef<TLAgentServerSessionInfo> TLAgentServerSessionInfo::create() {
    return ZRef<TLAgentServerSessionInfo>(new TLAgentServerSessionInfo);
}

void* TLAgentServerSessionInfo::conformsTo(ZClassName name) {
    return ZConformsToChain<TLAgentServerSessionInfo, ZObject>(this, name);
}

std::string TLAgentServerSessionInfo::logText(const std::string& token) { return token.substr(0, 8) + "..."; }

void TLAgentServerSessionInfo::markDisconnected(int64_t startTime, int64_t now) {
    ZLog("TLAgentServerSessionInfo", this, kZLogDebug, "disconnecting session %s", logText(token).c_str());
    server = nullptr;
    disconnectedAt = now;
    if (startTime > 0 && now > startTime)
        previousDuration += now - startTime;
}
