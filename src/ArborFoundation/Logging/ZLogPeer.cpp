#include "ArborFoundation/Logging/ZLogPeer.h"

#include "ArborFoundation/Logging/ZLogger.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"

void ZLogPeerV(const char* peer, const char* tag, const MObject* object, int32_t level, const char* format,
               va_list args) {
    if (ZRef<ZLogger> logger = ZLogger::shared())
        logger->logPeerV(peer, level, tag, object, format, args);
}

void ZLogPeer(const char* peer, const char* tag, const MObject* object, int32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    ZLogPeerV(peer, tag, object, level, format, args);
    va_end(args);
}

std::string ZLogPeerName(const ZSocketEndpoint* endpoint) {
    ZSocketAddress* address = endpoint ? endpoint->address() : nullptr;
    ZRef<ZString> text = address ? address->stringValue() : nullptr;
    const char* utf8 = text ? text->UTF8String() : nullptr;
    return utf8 ? utf8 : "";
}
