// ZLogPeer: the logging entry point for what a peer sent before it is
// trusted (a remote viewer before it authenticated, a local client before it
// checked in, a datagram from anywhere). peer names it ("203.0.113.7",
// "local uid 65534"; null or empty is none); the entries of one peer are
// limited and summarised (ZLogPeerLimiter.h), so that a peer sending cheap
// input fast cannot push the rest of the history out of the log. Otherwise
// as ZLog (ZLog.h).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

class MObject;
class ZSocketEndpoint;

void ZLogPeer(const char* peer, const char* tag, const MObject* object, int32_t level, const char* format, ...);
void ZLogPeerV(const char* peer, const char* tag, const MObject* object, int32_t level, const char* format,
               va_list args);
// How the log names a remote peer: its endpoint's address without the port
// ("203.0.113.7", "::1"), so that one host's connections and datagrams
// count together; empty for none.
std::string ZLogPeerName(const ZSocketEndpoint* endpoint);
