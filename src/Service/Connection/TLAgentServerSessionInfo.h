// TLAgentServerSessionInfo: what the connection server keeps per session
// token, so that a viewer whose connection dropped can come back with its
// token and continue in the same system session with the credentials of its
// first authentication.
//
// Not thread-safe: the connection server's lock covers it.
#pragma once

#include <cstdint>
#include <string>

#include "ArborFoundation/Core/ZObject.h"

class TLPServer;
class TLPServerAuthCredentials;
class ZString;

class TLAgentServerSessionInfo : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<TLAgentServerSessionInfo> create();
    void* conformsTo(ZClassName name) override;

    // The protocol server's session token as 128 lower-case hex digits; also
    // the record's key.
    std::string token;
    ZRef<ZString> systemSessionID;
    ZRef<TLPServerAuthCredentials> credentials;
    ZRef<ZString> peerURL;
    ZRef<ZString> email;
    // The server now serving the session; null after the connection dropped.
    ZRef<TLPServer> server;
    int64_t previousDuration = 0;  // microseconds of earlier connections
    int64_t disconnectedAt = 0;    // monotonic microseconds; 0 while connected

    // A token as logs show it: its first 8 hex digits and "...". The whole
    // token lets a viewer back into its session, so it is never logged.
    static std::string logText(const std::string& token);

    // The serving connection dropped at now; it began at startTime.
    void markDisconnected(int64_t startTime, int64_t now);

protected:
    TLAgentServerSessionInfo();
    ~TLAgentServerSessionInfo() override;
};
