// ZNetScannerService: one probe of one TCP port of a scanned host. It
// connects without blocking, reads at most expectedLength bytes of what the
// server sends first (it never sends anything) and lets validate judge them.
// The base class is the Remote Desktop probe: an accepted connection is
// enough. ZNetScannerServiceRFB and ZNetScannerServiceSSH check greetings.
//
// Threads: a probe is touched only by its scanner's thread while a scan
// runs; its owner reads kind, port and found after the finished call.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"

class ZServerSocket;

class ZNetScannerService : public ZObject {
    Z_DECLARE_CLASS();

public:
    enum Kind : int32_t {
        kKindRFB = 0,  // a VNC server
        kKindSSH = 1,
        kKindRDP = 2,  // Remote Desktop
    };
    // Probe states; a probe only moves forward.
    enum State : int32_t {
        kStateIdle = 0,
        kStateConnecting = 1,
        kStateConnected = 2,
        kStateReading = 4,
        kStateFinished = 5,  // the result is known
        kStateClosed = 6,    // the scanner is done with it
    };

    // A new probe of the class for the kind (RFB with the version given,
    // SSH, or this base class for RDP and any other kind), state idle.
    static ZRef<ZNetScannerService> serviceWithType(int32_t kind, int32_t port, bool found, int32_t major,
                                                    int32_t minor);

    void* conformsTo(ZClassName name) override;
    // "[ZNetScannerService <endpoint> proto <kind> valid <found>]".
    ZRef<ZString> description() const override;

    // The bytes this probe reads; 0 in the base class.
    virtual uint32_t expectedLength() const;
    // Judges received(); false in the base class.
    virtual bool validate();
    // One step of work on a connected probe at the time now (monotonic
    // seconds), waiting for bytes no longer than timeout seconds after the
    // last ones; true when it made progress.
    virtual bool step(double timeout, double now);

    int32_t kind() const { return m_kind; }
    int32_t port() const { return m_port; }
    bool found() const { return m_isFound; }
    int32_t state() const { return m_state; }
    // The bytes read so far.
    std::vector<uint8_t>& received() { return m_received; }

    // Used by the scanner's loop.
    void setState(int32_t state) { m_state = state; }
    void setFound(bool isFound) { m_isFound = isFound; }
    ZServerSocket* socket() const { return m_socket.get(); }
    void setSocket(ZServerSocket* socket);
    double lastActivity() const { return m_lastActivity; }
    void setLastActivity(double seconds) { m_lastActivity = seconds; }

protected:
    ZNetScannerService();
    ~ZNetScannerService() override;

private:
    int32_t m_kind = kKindRDP;
    int32_t m_port = 0;
    bool m_isFound = false;
    int32_t m_state = kStateIdle;
    ZRef<ZServerSocket> m_socket;  // while connecting or connected
    std::vector<uint8_t> m_received;
    double m_lastActivity = 0;  // monotonic seconds: connect start or last bytes
};
