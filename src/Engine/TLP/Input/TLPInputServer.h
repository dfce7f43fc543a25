// TLPInputServer: the channel module through which a viewer controls this
// computer on the "INPUT" channel. It decodes the viewer's mouse, wheel,
// keyboard, text, pen and shortcut messages, maps positions from the display
// the viewer looks at (set-display, code 7) to the desktop through the
// connection's display manager, and hands each event to the system event
// injector. Client caps (code 0) is answered with the codes accepted.
//
// A connection that only observes gets, for every message that would inject
// (codes 2, 3, 4, 5, 9, 12, 13), one error message (-8, "Observe mode") and
// nothing injected; the flag is read from the server parameters at each
// message. A position that cannot be mapped (no display manager yet, no
// display with the id set, none set) drops the event with a log line.
//
// Threads: every operation runs under the module lock of TLPServerModule;
// handleMessage on the transport's reader thread. Each call into the
// injector and each channel write is made with the lock released.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Values/ZGeometry.h"
#include "Engine/TLP/Server/TLPServerModule.h"

class MDataCoding;
class MDataDecoder;
class MSystemEventInjection;
class MSystemEventShortcuts;
class TLPServerParams;
class TLPTransportSrc;
class ZBinaryEncoder;
class ZDeviceInfo;
class ZOutputStream;

class TLPInputServer : public TLPServerModule {
    Z_DECLARE_CLASS();

public:
    // The error sent for input refused on an observe-only connection, with
    // the text "Observe mode".
    static constexpr int32_t kObserveModeError = kZErrNoPermission;

    // The registry's creator: a module over the shared device information.
    static ZRef<ZObject> create();
    // A module that asks the device given (null: none) whether the system
    // has the pen device, which decides whether codes 12 and 13 are offered.
    static ZRef<TLPInputServer> createWithDeviceInfo(ZDeviceInfo* device);

    void* conformsTo(ZClassName name) override;

    // TLPServerModule. Service names of at least 5 bytes beginning with
    // "INPUT".
    bool acceptsChannel(int64_t channel, const uint8_t* serviceName, uint64_t length) override;
    bool requiresAuthentication() override { return true; }
    // One message: 0 or the decoder's failure; unknown codes are logged and
    // answer 0.
    ZResult handleMessage(Lock& lock, const uint8_t* bytes, uint64_t length) override;
    // Takes the channel's output, the server parameters and their injector.
    void start(TLPChannelParams* params) override;
    // Cancels the channel's output and leaves the transport source. Messages
    // that still arrive are handled as before.
    void stop() override;

protected:
    explicit TLPInputServer(ZDeviceInfo* device);
    // Releases every key and button the viewer left pressed.
    ~TLPInputServer() override;

private:
    ZResult dispatchLocked(Lock& lock, uint8_t code, MDataDecoder& decoder);
    void sendServerCapsLocked(Lock& lock);
    void sendObserveModeErrorLocked(Lock& lock);
    void sendInputMessageLocked(Lock& lock, MDataCoding& message);
    // True, after the refusal went back, when the connection only observes.
    bool refuseWhenObservingLocked(Lock& lock);
    // The point on the display targetDisplay in desktop pixels: kZOK, or
    // kZErrFail when it cannot be mapped.
    ZResult convertPointLocked(ZPoint point, ZPoint& converted);

    ZRef<ZDeviceInfo> m_device;
    int64_t m_channel = -1;
    ZRef<ZBinaryEncoder> m_encoder;  // one buffer for every outgoing message
    ZRef<ZOutputStream> m_output;    // the channel's output, cancelled by stop
    ZRef<TLPTransportSrc> m_transportSource;
    ZRef<MSystemEventInjection> m_injector;   // null without an injector
    ZRef<MSystemEventShortcuts> m_shortcuts;  // null when the injector has none
    ZRef<TLPServerParams> m_params;
    bool m_isStarted = false;
    uint32_t m_targetDisplay = 0;  // the display positions are relative to
};
