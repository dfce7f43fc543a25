// ZAudioInPulse: the capture source on PulseAudio, registered under
// "ZAudioIn". Without a chosen device it records the default sink through
// its monitor source; a chosen sink is recorded through its monitor, a
// chosen source directly.
//
// The record stream is event driven: the server's "data ready" wakes the
// capture thread "audio_capture_thread", which turns everything readable
// into one sample (a hole in the stream becomes silence; after an overflow
// the next sample is marked discontinuous) timed by the frames delivered so
// far over the rate. Server events end the capture with a state code:
// kZAudioInReinit when the default sink changes (default capture only), when
// a chosen device goes away, or when the stream fails and a new default sink
// appears within 1000 ms; kZAudioInFailed when none appears or a call fails.
//
// Threads: the owner calls the operations; the capture thread runs the
// capture loop and holds a reference to the source until it has left it;
// server callbacks run on the connection's main-loop thread and touch only
// the watch and event state (their own locks), never the source's lock.
// Lock order: the source's lock, the main-loop lock, the watch lock, the
// event lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "ArborMedia/Audio/ZAudioIn.h"

class ZMediaSampleBufferPool;
class ZPulseAudioConnection;
class ZPulseAudioDevice;
class ZThread;

class ZAudioInPulse : public ZAudioIn {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZAudioInPulse> create();
    void* conformsTo(ZClassName name) override;

    ZResult setDevice(ZAudioDevice* device) override;
    ZRef<ZAudioDevice> device() override;
    ZRef<ZArray> outputTypes() override;
    ZResult setOutputType(ZMediaType* type) override;
    ZResult setPlayState(int32_t state) override;

    // The listener side of the server events (called on the main-loop
    // thread; they take only the watch and event locks).
    void defaultDeviceChanged(const std::string& newDefaultSink);
    void playbackDeviceStateChanged(bool isActive);
    void sessionDisconnected(int32_t reason);

    // How long a capture whose device went away waits for the server to
    // name a new default before it fails (1 s). Tests on a loaded machine
    // lengthen it where they expect the new default to come.
    void setDefaultDeviceWait(std::chrono::milliseconds wait);

protected:
    ZAudioInPulse();
    ~ZAudioInPulse() override;

private:
    ZResult initCapturer();
    void cleanCapturer(bool keepPlayState, bool releaseHandlers);
    void clean();
    void captureMethod();
    // One cycle: everything readable becomes one sample. kZErrFail ends the
    // thread, unless isStreamGone says the device went away under the
    // stream: its state change has asked for the reinit wait instead.
    ZResult produceSample(bool& isStreamGone);
    void handleServerEvent(uint32_t event, uint32_t index);

    struct Native;
    Native* m_native = nullptr;  // stream, watch and event state

    ZRef<ZAudioDevice> m_requestedDevice;         // null: the default sink
    ZRef<ZPulseAudioDevice> m_currentDevice;      // the open endpoint
    ZRef<ZMediaType> m_outputType;
    ZRef<ZMediaSampleBufferPool> m_bufferPool;
    ZRef<ZPulseAudioConnection> m_connection;     // made by the first initCapturer, kept to the end
    ZRef<ZThread> m_captureThread;
    bool m_capturing = false;
    int32_t m_playState = kZAudioInStopped;
    std::chrono::milliseconds m_defaultDeviceWait{1000};  // guarded by the source lock
    bool m_usesDefaultDevice = false;
    uint32_t m_bufferFrames = 0;
    int32_t m_bytesPerFrame = 0;
    bool m_loopback = false;
    uint64_t m_framesDelivered = 0;  // frames read from the stream since it opened
};
