// ZPulseAudioDevice: one PulseAudio endpoint as a ZAudioDevice. A sink is a
// playback device, captured through its monitor source (loopback); a source
// is captured directly. The uid is the server's name of the sink or source.
//
// The device's own format is the endpoint's sample format, except that a
// floating-point endpoint reports the 16-bit integer PCM the server delivers
// at its rate and channels. Formats the device model cannot express (other
// than signed little-endian integers of 16, 24 or 32 bits) are logged and
// left out.
//
// Threads: no lock; what the server said is read once, at creation.
#pragma once

#include <cstdint>
#include <string>

#include "ArborMedia/Audio/ZAudioDevice.h"
#include "PlatformBackends/ArborMedia/Audio/ZPulseAudioConnection.h"

class ZData;
class ZMediaType;
class ZMutableMediaType;

class ZPulseAudioDevice : public ZAudioDevice {
    Z_DECLARE_CLASS();

public:
    // Over an endpoint the caller has listed.
    static ZRef<ZPulseAudioDevice> createWithEndpoint(const ZPulseAudioEndpoint& endpoint);
    // Looks the uid up on the server; a device that cannot be found keeps
    // the name "<UNKNOWN>", has no data flow and no formats.
    static ZRef<ZPulseAudioDevice> createWithUid(const ZString* uid);
    void* conformsTo(ZClassName name) override;
    // "ZPulseAudioDevice: name: ..., UID: ...", then the inputs and outputs flags.
    ZRef<ZString> description() const override;

    ZRef<ZString> name() override;
    ZRef<ZString> uid() override;
    bool hasInputs() override;
    bool hasOutputs() override;
    bool isLoopbackSource() override;
    ZRef<ZArray> supportedOutputTypes() override;

    // kZOK with 0 for a playback device and 1 for a capture device;
    // kZErrFail when the endpoint is unknown or out is null.
    ZResult dataFlow(int32_t* out);
    // The device's own format as raw bytes (a pa_sample_spec), as an array
    // of zero or one ZData.
    ZRef<ZArray> supportedOutputTypesInternalDescription();
    // A PCM type for such a description, or null (logged).
    ZRef<ZMutableMediaType> mediaTypeForInternalDescription(const ZData* description);
    // Whether the server can deliver the type from this device.
    bool isMediaTypeSupported(const ZMediaType* type);
    // The internal descriptions whose type equals the given one.
    ZRef<ZArray> internalDescriptionsForType(const ZMediaType* type);

    // The source a capture records from: the monitor of a sink, or the
    // source itself; "" when unknown.
    const std::string& captureSourceName() const;
    const ZPulseAudioEndpoint& endpoint() const { return m_endpoint; }
    bool isKnown() const { return m_isKnown; }

protected:
    ZPulseAudioDevice();
    ~ZPulseAudioDevice() override;

private:
    ZPulseAudioEndpoint m_endpoint;
    bool m_isKnown = false;  // the server described the endpoint
    ZRef<ZString> m_uid;
    ZRef<ZString> m_name;
};
