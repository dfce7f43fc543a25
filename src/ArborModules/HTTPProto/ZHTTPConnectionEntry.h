// ZHTTPConnectionEntry: one open keep-alive connection (a pair of streams to
// a host and port) that the connection manager keeps between requests.
//
// No lock: an entry is used by one connection at a time (taking it from the
// manager removes it there).
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/HTTPProto/ZHTTPClock.h"

class MStreamSocketInfo;
class ZInputStream;
class ZOutputStream;

class ZHTTPConnectionEntry : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Keeps the key (what the connection leads to, such as a host endpoint;
    // compared with isEqual), both streams and the flag, and stamps the last
    // use with the current monotonic time. Null without a key or a stream.
    static ZRef<ZHTTPConnectionEntry> init(ZObject* key, ZInputStream* inputStream, ZOutputStream* outputStream,
                                           bool viaProxy);

    void* conformsTo(ZClassName name) override;

    ZRef<ZObject> key() const;
    ZRef<ZInputStream> inputStream() const;
    ZRef<ZOutputStream> outputStream() const;
    // The connection runs through an HTTP proxy: requests on it are written
    // with absolute targets.
    bool viaProxy() const { return m_viaProxy; }
    // Sets the last use to the current monotonic time.
    void touch();
    double lastUse() const { return m_lastUse; }
    void setLastUse(double seconds) { m_lastUse = seconds; }
    // The input stream's socket information, or null when it offers none.
    MStreamSocketInfo* socketInfo() const;

    // Seconds of the monotonic clock, the default clock of the pool.
    static double monotonicSeconds();

protected:
    ZHTTPConnectionEntry();
    ~ZHTTPConnectionEntry() override;

private:
    ZRef<ZObject> m_key;
    ZRef<ZInputStream> m_inputStream;
    ZRef<ZOutputStream> m_outputStream;
    bool m_viaProxy = false;
    double m_lastUse = 0;  // seconds of the pool's clock
};
