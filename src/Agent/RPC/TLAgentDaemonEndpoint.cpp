#include "Agent/RPC/TLAgentDaemonEndpoint.h"

Z_DEFINE_CLASS_NAME(TLAgentDaemonEndpoint);

void* TLAgentDaemonEndpoint::conformsTo(ZClassName name) {
    return ZConformsToChain<TLAgentDaemonEndpoint, ZObject>(this, name);
}
