#include "PlatformBackends/ArborMedia/Audio/ZAudioInPulse.h"

#include <pulse/pulseaudio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Audio/ZAudioDevices.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaSampleBufferPool.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "PlatformBackends/ArborMedia/Audio/ZPulseAudioConnection.h"
#include "PlatformBackends/ArborMedia/Audio/ZPulseAudioDevice.h"

Z_DEFINE_CLASS_NAME(ZAudioInPulse);
Z_REGISTER_IMPLEMENTATION(ZAudioInPulse, ZAudioIn, []() -> ZRef<ZObject> { return ZAudioInPulse::create(); }, 1);

namespace {

constexpr char kTag[] = "AudioIn";
// The server-side buffer, as long as the engine buffer it stands for.
constexpr double kBufferSeconds = 0.6;
// How often the server hands over recorded sound.
constexpr double kFragmentSeconds = 0.01;
// How long a cut-off stream waits for a new default device.
// The nice value of the capture thread: above normal work, as a
// best-effort stand-in for the "Pro Audio" scheduling class.
constexpr int kCapturePriority = -11;

enum class ZWakeReason { kShutdown, kReinit, kDataReady };

}  // namespace

namespace {

// The events the capture thread waits for. Shared by the source and its
// capture thread object, which cancels it (the registry does so for every
// registered thread at exit): cancelling wakes the thread so that it sees
// the cancellation, even in the moment after the source has gone.
class ZCaptureEvents : public ZObject, public MCancellable {
public:
    Z_DECLARE_CLASS_NAME();
    static ZRef<ZCaptureEvents> create() { return ZRef<ZCaptureEvents>(new ZCaptureEvents()); }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<ZCaptureEvents, ZObject, MCancellable>(this, name);
    }
    void cancel() override {
        // Taking the lock orders the wake-up after a waiter's check.
        { std::lock_guard<std::mutex> guard(lock); }
        signalled.notify_all();
    }
    void signal(bool ZCaptureEvents::*flag) {
        {
            std::lock_guard<std::mutex> guard(lock);
            this->*flag = true;
        }
        signalled.notify_all();
    }

    std::mutex lock;  // guards the flags
    std::condition_variable signalled;
    bool shutdown = false;       // manual reset, by the thread that sees it
    bool reinit = false;         // reset by the wait that returns it
    bool dataReady = false;      // reset by the wait that returns it
    bool defaultDevice = false;  // never reset
    bool overflowed = false;     // the next sample is discontinuous
};
const char ZCaptureEvents::kClassName[] = "ZCaptureEvents";

}  // namespace

struct ZAudioInPulse::Native {
    pa_stream* stream = nullptr;  // guarded by the main-loop lock

    // What the server callbacks compare against; set by the source under
    // its own lock, read on the main-loop thread.
    std::mutex watchLock;
    bool isListening = false;         // device events reach the source
    bool isSessionListening = false;  // stream failures reach the source
    bool usesDefault = false;
    uint32_t watchedIndex = PA_INVALID_INDEX;  // the chosen sink or source
    bool watchedIsSink = false;
    std::string defaultSink;       // the default sink when capture opened
    bool reinitSignalled = false;  // set once, never cleared

    ZRef<ZCaptureEvents> events = ZCaptureEvents::create();
};


ZRef<ZAudioInPulse> ZAudioInPulse::create() { return ZRef<ZAudioInPulse>(new ZAudioInPulse()); }

ZAudioInPulse::ZAudioInPulse() : m_native(new Native()), m_bufferPool(ZMediaSampleBufferPool::init()) {
    ZLog(kTag, this, kZLogDebug, "ctor.");
}

ZAudioInPulse::~ZAudioInPulse() {
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        ZLog(kTag, this, kZLogDebug, "dtor.");
        clean();
    }
    // Stops the main loop: no server callback runs after this.
    m_connection = nullptr;
    delete m_native;
}

void* ZAudioInPulse::conformsTo(ZClassName name) { return ZConformsToChain<ZAudioInPulse, ZAudioIn>(this, name); }

ZResult ZAudioInPulse::setDevice(ZAudioDevice* device) {
    if (m_connection) {
        ZLog(kTag, this, kZLogDebug, "you must set device just after constructor.");
        return kZErrFail;
    }
    m_requestedDevice = ZRef<ZAudioDevice>(device);
    return kZOK;
}

ZRef<ZAudioDevice> ZAudioInPulse::device() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return ZRef<ZAudioDevice>(m_currentDevice.get());
}

ZRef<ZArray> ZAudioInPulse::outputTypes() {
    ZRef<ZAudioDevice> device = m_requestedDevice;
    if (!device) {
        ZRef<ZAudioDevices> devices = ZAudioDevices::create();
        if (devices)
            device = devices->defaultOutputDevice();
    }
    ZRef<ZArray> types = device ? device->supportedOutputTypes() : nullptr;
    return types ? types : ZArray::array();
}

ZResult ZAudioInPulse::setOutputType(ZMediaType* type) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_capturing)
        return kZErrFail;
    cleanCapturer(/*keepPlayState=*/false, /*releaseHandlers=*/true);
    if (!type || type->subtype() != kZMediaTypePCM || !type->hasKey(kZMediaTypeChannels) ||
        !type->hasKey(kZMediaTypeSampleRate)) {
        ZLog(kTag, this, kZLogDebug, "upsupported type:");
        ZLogObjectDescription(kTag, this, kZLogDebug, type);
        return kZErrFail;
    }
    ZLog(kTag, this, kZLogDebug, "trying media type:");
    ZLogObjectDescription(kTag, this, kZLogDebug, type);
    m_outputType = ZRef<ZMediaType>(type);
    m_bytesPerFrame = type->intForKey(kZMediaTypeDepthBits) * type->intForKey(kZMediaTypeChannels) / 8;
    return initCapturer();
}

ZResult ZAudioInPulse::initCapturer() {
    ZLog(kTag, this, kZLogDebug, "init capturer.");
    cleanCapturer(/*keepPlayState=*/true, /*releaseHandlers=*/false);
    if (!m_outputType)
        return kZErrFail;
    if (!m_connection) {
        ZRef<ZPulseAudioConnection> connection;
        ZResult connected = ZPulseAudioConnection::create("Telvane capture", connection);
        if (connected.ok())
            connected = connection->subscribe([this](uint32_t event, uint32_t index) { handleServerEvent(event, index); });
        if (connected.failed()) {
            ZLog(kTag, this, kZLogDebug, "FAILED: ZAudioInPulse::initCapturer -> pa_context_connect with code 0x%x.",
                 static_cast<unsigned>(connected.code()));
            return kZErrFail;
        }
        m_connection = connection;
    }

    // The endpoint: the chosen device, else the default sink.
    ZPulseAudioEndpoint endpoint;
    std::string defaultSink, defaultSource;
    ZResult found = m_connection->defaultNames(defaultSink, defaultSource);
    ZRef<ZString> uid = m_requestedDevice ? m_requestedDevice->uid() : nullptr;
    if (found.ok() && uid) {
        found = m_connection->findEndpoint(uid->UTF8String(), endpoint);
        if (found.failed())
            ZLog(kTag, this, kZLogDebug, "FAILED: ZAudioInPulse::initCapturer -> find device with code 0x%x.",
                 static_cast<unsigned>(found.code()));
    } else if (found.ok()) {
        found = defaultSink.empty() ? ZResult(kZErrNotFound) : m_connection->findEndpoint(defaultSink, endpoint);
        if (found.failed())
            ZLog(kTag, this, kZLogDebug, "FAILED: ZAudioInPulse::initCapturer -> default sink with code 0x%x.",
                 static_cast<unsigned>(found.code()));
    }
    if (found.failed()) {
        cleanCapturer(/*keepPlayState=*/false, /*releaseHandlers=*/true);
        return kZErrFail;
    }
    const bool usesDefault = !uid;
    m_usesDefaultDevice = usesDefault;
    m_currentDevice = ZPulseAudioDevice::createWithEndpoint(endpoint);
    ZLog(kTag, this, kZLogDebug, "using audio device [%s].", endpoint.description.c_str());
    ZLog(kTag, this, kZLogDebug, "device interface [%s].", endpoint.driver.c_str());

    // The stream's format: what the owner chose; the server converts from
    // the device's own.
    const int32_t bits = m_outputType->intForKey(kZMediaTypeDepthBits);
    pa_sample_spec sampleFormat;
    sampleFormat.format = bits == 16 ? PA_SAMPLE_S16LE : (bits == 24 ? PA_SAMPLE_S24LE : PA_SAMPLE_S32LE);
    sampleFormat.rate = static_cast<uint32_t>(m_outputType->intForKey(kZMediaTypeSampleRate));
    const int32_t channels = m_outputType->intForKey(kZMediaTypeChannels);
    sampleFormat.channels = static_cast<uint8_t>(channels > 0 && channels <= static_cast<int32_t>(PA_CHANNELS_MAX) ? channels : 0);
    ZLog(kTag, this, kZLogDebug, "trying audio format: bits %d, channels %d, samples %u.", static_cast<int>(bits),
         static_cast<int>(channels), sampleFormat.rate);
    if ((bits != 16 && bits != 24 && bits != 32) || !pa_sample_spec_valid(&sampleFormat) ||
        m_bytesPerFrame != static_cast<int32_t>(pa_frame_size(&sampleFormat))) {
        ZLog(kTag, this, kZLogDebug, "audio format is not supported, skipping.");
        cleanCapturer(/*keepPlayState=*/false, /*releaseHandlers=*/true);
        return kZErrFail;
    }
    m_loopback = m_currentDevice->isLoopbackSource();
    if (m_loopback)
        ZLog(kTag, this, kZLogDebug, "working in loopback mode.");

    pa_channel_map map;
    pa_channel_map_init_auto(&map, sampleFormat.channels, PA_CHANNEL_MAP_DEFAULT);
    m_connection->lock();
    pa_stream* stream = pa_stream_new(m_connection->context(), "Telvane capture", &sampleFormat, &map);
    int error = stream ? 0 : pa_context_errno(m_connection->context());
    if (stream) {
        pa_stream_set_state_callback(
            stream,
            [](pa_stream* s, void* userdata) {
                auto* self = static_cast<ZAudioInPulse*>(userdata);
                const pa_stream_state_t state = pa_stream_get_state(s);
                if (!PA_STREAM_IS_GOOD(state)) {
                    // The device went away under the stream, or the server
                    // ended it: say which, with the server's reason.
                    ZLog(kTag, self, kZLogDebug, "capture stream ended in state [%d]: %s.", static_cast<int>(state),
                         pa_strerror(pa_context_errno(pa_stream_get_context(s))));
                    self->sessionDisconnected(0);
                }
                self->m_connection->signal();
            },
            this);
        pa_stream_set_read_callback(
            stream,
            [](pa_stream*, size_t, void* userdata) {
                static_cast<ZCaptureEvents*>(userdata)->signal(&ZCaptureEvents::dataReady);
            },
            m_native->events.get());
        pa_stream_set_overflow_callback(
            stream,
            [](pa_stream*, void* userdata) {
                auto* events = static_cast<ZCaptureEvents*>(userdata);
                std::lock_guard<std::mutex> guard(events->lock);
                events->overflowed = true;
            },
            m_native->events.get());
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(kBufferSeconds * 1e6), &sampleFormat));
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(kFragmentSeconds * 1e6), &sampleFormat));
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream, m_currentDevice->captureSourceName().c_str(), &attr, flags) < 0) {
            error = pa_context_errno(m_connection->context());
        } else {
            for (;;) {
                const pa_stream_state_t state = pa_stream_get_state(stream);
                if (state == PA_STREAM_READY)
                    break;
                if (!PA_STREAM_IS_GOOD(state)) {
                    error = pa_context_errno(m_connection->context());
                    if (error == 0)
                        error = PA_ERR_UNKNOWN;
                    break;
                }
                pa_threaded_mainloop_wait(m_connection->mainloop());
            }
        }
    }
    if (error == 0) {
        const pa_buffer_attr* actual = pa_stream_get_buffer_attr(stream);
        m_bufferFrames = actual && m_bytesPerFrame > 0 ? actual->maxlength / static_cast<uint32_t>(m_bytesPerFrame) : 0;
        m_native->stream = stream;
    } else if (stream) {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_overflow_callback(stream, nullptr, nullptr);
        (void)pa_stream_disconnect(stream);  // a failed stream: nothing left to end
        pa_stream_unref(stream);
    }
    m_connection->unlock();
    if (error != 0) {
        ZLog(kTag, this, kZLogDebug, "FAILED: ZAudioInPulse::initCapturer -> pa_stream_connect_record with code 0x%x.",
             static_cast<unsigned>(error));
        cleanCapturer(/*keepPlayState=*/false, /*releaseHandlers=*/true);
        return kZErrFail;
    }
    ZLog(kTag, this, kZLogDebug, "buffer size is [%f] ms.", 1000.0 * m_bufferFrames / sampleFormat.rate);
    m_framesDelivered = 0;
    {
        std::lock_guard<std::mutex> guard(m_native->watchLock);
        m_native->usesDefault = usesDefault;
        m_native->isListening = true;
        m_native->isSessionListening = true;
        m_native->watchedIndex = endpoint.index;
        m_native->watchedIsSink = endpoint.isSink;
        m_native->defaultSink = defaultSink;
    }
    return kZOK;
}

void ZAudioInPulse::cleanCapturer(bool keepPlayState, bool releaseHandlers) {
    ZLog(kTag, this, kZLogDebug, "cleaning.");
    {
        std::lock_guard<std::mutex> guard(m_native->watchLock);
        if (releaseHandlers && m_native->isListening) {
            ZLog(kTag, this, kZLogDebug, "cleaning device events handler...");
            m_native->isListening = false;
        }
        m_native->isSessionListening = false;
        m_native->usesDefault = false;
    }
    if (m_capturing) {
        ZLog(kTag, this, kZLogDebug, "cleaning play state...");
        if (!keepPlayState) {
            m_capturing = false;
            m_playState = kZAudioInStopped;
        }
    }
    if (m_connection && m_native->stream) {
        ZLog(kTag, this, kZLogDebug, "cleaning capture stream...");
        m_connection->lock();
        pa_stream* stream = m_native->stream;
        m_native->stream = nullptr;
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_overflow_callback(stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && pa_stream_disconnect(stream) < 0)
            ZLog(kTag, this, kZLogDebug, "FAILED: ZAudioInPulse::cleanCapturer -> pa_stream_disconnect with code 0x%x.",
                 static_cast<unsigned>(pa_context_errno(m_connection->context())));
        pa_stream_unref(stream);
        m_connection->unlock();
    }
    m_usesDefaultDevice = false;
    ZLog(kTag, this, kZLogDebug, "cleaning: finished.");
}

void ZAudioInPulse::clean() {
    ZLog(kTag, this, kZLogDebug, "clean.");
    // Cancel first: a thread that wakes for any reason then leaves.
    if (m_captureThread)
        m_captureThread->cancel();
    m_native->events->signal(&ZCaptureEvents::shutdown);
    m_captureThread = nullptr;
    cleanCapturer(/*keepPlayState=*/false, /*releaseHandlers=*/true);
}

namespace {

// Corks or uncorks the stream and waits for the server's answer.
ZResult corkStream(ZPulseAudioConnection& connection, pa_stream* stream, bool isCorked) {
    if (!stream)
        return kZErrFail;
    connection.lock();
    pa_operation* operation = pa_stream_cork(
        stream, isCorked ? 1 : 0, [](pa_stream*, int, void* userdata) { static_cast<ZPulseAudioConnection*>(userdata)->signal(); },
        &connection);
    const ZResult result = connection.waitForOperation(operation);
    connection.unlock();
    return result;
}

}  // namespace

void ZAudioInPulse::setDefaultDeviceWait(std::chrono::milliseconds wait) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_defaultDeviceWait = wait;
}

ZResult ZAudioInPulse::setPlayState(int32_t state) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (state == m_playState)
        return kZOK;
    ZLog(kTag, this, kZLogDebug, "changing play state to %d, is started %d.", static_cast<int>(state), m_capturing ? 1 : 0);
    m_playState = state;
    ZResult result = kZOK;
    if (m_capturing) {
        if (state == kZAudioInPaused || state == kZAudioInPlaying) {
            const bool isPause = state == kZAudioInPaused;
            if (corkStream(*m_connection, m_native->stream, isPause).failed()) {
                ZLog(kTag, this, kZLogDebug, "FAILED: ZAudioInPulse::setPlayState -> %s with code 0x%x.", isPause ? "Stop" : "Start",
                     static_cast<unsigned>(kZErrFail));
                result = kZErrFail;
            }
        } else if (state == kZAudioInStopped) {
            clean();
        }
        return result;
    }
    if (state != kZAudioInPlaying)
        return kZOK;
    if (!m_connection || !m_native->stream) {
        m_playState = kZAudioInStopped;
        return kZErrFail;
    }
    // The thread holds a reference to the source until its body returns, so
    // the source outlives it whatever the owner does.
    ZRef<ZThread> thread;
    result = ZThread::detachNewThread(thread, ZSelector::createWithMethod(this, &ZAudioInPulse::captureMethod),
                                      "audio_capture_thread", /*registered=*/true);
    if (result.failed()) {
        m_playState = kZAudioInStopped;
        return result;
    }
    thread->addCancellable(m_native->events.get());
    m_captureThread = thread;
    {
        std::lock_guard<std::mutex> guard(m_native->events->lock);
        m_native->events->shutdown = false;  // a stop before this start is over
    }
    if (corkStream(*m_connection, m_native->stream, /*isCorked=*/false).failed()) {
        ZLog(kTag, this, kZLogDebug, "FAILED: ZAudioInPulse::setPlayState -> Start with code 0x%x.", static_cast<unsigned>(kZErrFail));
        m_playState = kZAudioInStopped;
        m_captureThread = nullptr;
        return kZErrFail;
    }
    result = thread->start();
    if (result.failed()) {
        m_playState = kZAudioInStopped;
        m_captureThread = nullptr;
    }
    return result;
}

void ZAudioInPulse::handleServerEvent(uint32_t event, uint32_t index) {
    const uint32_t facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const uint32_t type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER && type == PA_SUBSCRIPTION_EVENT_CHANGE) {
        // The default sink may have changed: ask for it (answered on this
        // thread later).
        pa_operation* operation = pa_context_get_server_info(
            m_connection->context(),
            [](pa_context*, const pa_server_info* info, void* userdata) {
                if (info)
                    static_cast<ZAudioInPulse*>(userdata)->defaultDeviceChanged(
                        info->default_sink_name ? info->default_sink_name : "");
            },
            this);
        if (operation)
            pa_operation_unref(operation);
        return;
    }
    if (type != PA_SUBSCRIPTION_EVENT_REMOVE)
        return;
    bool isWatched = false;
    {
        std::lock_guard<std::mutex> guard(m_native->watchLock);
        const bool isSinkEvent = facility == PA_SUBSCRIPTION_EVENT_SINK;
        isWatched = (isSinkEvent || facility == PA_SUBSCRIPTION_EVENT_SOURCE) && index == m_native->watchedIndex &&
                    isSinkEvent == m_native->watchedIsSink;
    }
    if (isWatched)
        playbackDeviceStateChanged(/*isActive=*/false);
}

void ZAudioInPulse::defaultDeviceChanged(const std::string& newDefaultSink) {
    std::lock_guard<std::mutex> guard(m_native->watchLock);
    // Only a default capture follows the default, and only to a device that
    // exists.
    if (!m_native->usesDefault || !m_native->isListening || newDefaultSink.empty() ||
        newDefaultSink == m_native->defaultSink)
        return;
    ZLog(kTag, this, kZLogDebug, "default device changed.");
    m_native->isListening = false;
    m_native->isSessionListening = false;
    if (!m_native->reinitSignalled) {
        m_native->reinitSignalled = true;
        m_native->events->signal(&ZCaptureEvents::reinit);
    }
    m_native->events->signal(&ZCaptureEvents::defaultDevice);
}

void ZAudioInPulse::playbackDeviceStateChanged(bool isActive) {
    std::lock_guard<std::mutex> guard(m_native->watchLock);
    if (m_native->usesDefault || !m_native->isListening)
        return;
    ZLog(kTag, this, kZLogDebug, "current playback device state changed to [%u].", isActive ? 1u : 4u);
    if (isActive)
        return;
    m_native->isListening = false;
    m_native->isSessionListening = false;
    if (!m_native->reinitSignalled) {
        m_native->reinitSignalled = true;
        m_native->events->signal(&ZCaptureEvents::reinit);
    }
    m_native->events->signal(&ZCaptureEvents::defaultDevice);
}

void ZAudioInPulse::sessionDisconnected(int32_t reason) {
    std::lock_guard<std::mutex> guard(m_native->watchLock);
    if (!m_native->isSessionListening)
        return;
    ZLog(kTag, this, kZLogDebug, "session disconnected, reason [%d].", static_cast<int>(reason));
    m_native->isSessionListening = false;
    m_native->reinitSignalled = true;
    m_native->events->signal(&ZCaptureEvents::reinit);
    // A removed device waits for the device events to name a new default.
    if (reason != 0)
        m_native->events->signal(&ZCaptureEvents::defaultDevice);
}

void ZAudioInPulse::captureMethod() {
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    ZLog(kTag, this, kZLogDebug, "thread started.");
    const ZRef<ZThread> self = ZThread::currentThread();
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int previousPriority = getpriority(PRIO_PROCESS, tid);
    if (setpriority(PRIO_PROCESS, tid, kCapturePriority) != 0)
        ZLog(kTag, this, kZLogDebug, "failed to set capture thread priority with error [%lu].", static_cast<unsigned long>(errno));
    // A thread stopped before it began does not mark the source capturing.
    if (m_captureThread.get() == self.get())
        m_capturing = true;

    int32_t code = 0;
    for (;;) {
        lock.unlock();
        ZWakeReason reason;
        {
            std::unique_lock<std::mutex> events(m_native->events->lock);
            m_native->events->signalled.wait(events, [&] {
                return m_native->events->shutdown || m_native->events->reinit || m_native->events->dataReady || self->isCancelled();
            });
            if (m_native->events->shutdown) {
                reason = ZWakeReason::kShutdown;
            } else if (m_native->events->reinit) {
                m_native->events->reinit = false;
                reason = ZWakeReason::kReinit;
            } else {
                m_native->events->dataReady = false;
                reason = ZWakeReason::kDataReady;
            }
        }
        lock.lock();
        if (self->isCancelled())
            break;
        if (reason == ZWakeReason::kShutdown) {
            ZLog(kTag, this, kZLogDebug, "shutdown");
            std::lock_guard<std::mutex> events(m_native->events->lock);
            m_native->events->shutdown = false;
            break;
        }
        if (reason == ZWakeReason::kReinit) {
            ZLog(kTag, this, kZLogDebug, "reinit event fired, reiniting.");
            const std::chrono::milliseconds wait = m_defaultDeviceWait;
            lock.unlock();
            bool hasNewDefault = false;
            {
                std::unique_lock<std::mutex> events(m_native->events->lock);
                hasNewDefault = m_native->events->signalled.wait_for(events, wait, [&] {
                    return m_native->events->defaultDevice || self->isCancelled();
                }) && m_native->events->defaultDevice;
            }
            lock.lock();
            if (self->isCancelled())
                continue;
            if (m_playState == kZAudioInStopped) {
                ZLog(kTag, this, kZLogDebug, "playback is stopped, preventing notifying about reinit.");
                continue;
            }
            cleanCapturer(/*keepPlayState=*/false, /*releaseHandlers=*/true);
            m_capturing = false;
            if (hasNewDefault) {
                ZLog(kTag, this, kZLogDebug, "informing about reinit.");
                code = kZAudioInReinit;
            } else {
                ZLog(kTag, this, kZLogDebug, "FAILED: %s -> default device event waiting timeout, stopping audio.",
                     "ZAudioInPulse::captureMethod");
                code = kZAudioInFailed;
            }
            break;
        }
        bool isStreamGone = false;
        if (produceSample(isStreamGone).failed()) {
            // A device removed under a readable stream can fail the read
            // before the reinit wake is taken: that wake comes next.
            if (isStreamGone)
                continue;
            code = kZAudioInFailed;
            break;
        }
    }
    if (m_captureThread.get() == self.get())
        m_capturing = false;
    if (code != 0 && !self->isCancelled()) {
        ZRef<ZAudioInPulse> keep(this);
        lock.unlock();
        m_stateCallbacks.fire(static_cast<MObject*>(this), code);
        lock.lock();
    }
    ZLog(kTag, this, kZLogDebug, "thread stopped.");
    if (previousPriority != -1 || errno == 0) {
        if (setpriority(PRIO_PROCESS, tid, previousPriority) != 0)
            ZLog(kTag, this, kZLogDebug, "failed to revert thread priority with error [%lu].", static_cast<unsigned long>(errno));
    }
}

ZResult ZAudioInPulse::produceSample(bool& isStreamGone) {
    isStreamGone = false;
    if (!m_connection || !m_native->stream || m_bytesPerFrame <= 0)
        return kZOK;  // a stream already closed: nothing to read
    ZRef<ZMediaSampleBuffer> buffer = m_bufferPool->dequeueBuffer();
    if (!buffer || buffer->setLength(0).failed())
        return kZErrFail;
    const double rate = m_outputType->intForKey(kZMediaTypeSampleRate);
    double time = 0.0;
    bool isDiscontinuous = false;
    uint64_t packets = 0;
    ZResult result = kZOK;
    m_connection->lock();
    pa_stream* stream = m_native->stream;
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t length = 0;
        if (pa_stream_peek(stream, &data, &length) < 0) {
            ZLog(kTag, this, kZLogDebug, "FAILED: ZAudioInPulse::captureMethod -> pa_stream_peek with code 0x%x.",
                 static_cast<unsigned>(pa_context_errno(m_connection->context())));
            result = kZErrFail;
            break;
        }
        if (length == 0)
            break;
        const uint64_t frames = length / static_cast<uint64_t>(m_bytesPerFrame);
        if (packets == 0) {
            time = static_cast<double>(m_framesDelivered) / rate;
            std::lock_guard<std::mutex> guard(m_native->events->lock);
            isDiscontinuous = m_native->events->overflowed;
            m_native->events->overflowed = false;
        }
        // A hole in the stream is silence of its length.
        const uint64_t bytes = frames * static_cast<uint64_t>(m_bytesPerFrame);
        const ZResult appended = data ? buffer->appendBytes(data, bytes) : buffer->appendZeroBytes(bytes);
        if (pa_stream_drop(stream) < 0 || appended.failed()) {
            ZLog(kTag, this, kZLogDebug, "FAILED: ZAudioInPulse::captureMethod -> pa_stream_drop with code 0x%x.",
                 static_cast<unsigned>(pa_context_errno(m_connection->context())));
            result = kZErrFail;
            break;
        }
        m_framesDelivered += frames;
        ++packets;
    }
    // The state callback runs under the same lock: a failed stream has
    // already signalled the reinit.
    if (result.failed() && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        std::lock_guard<std::mutex> guard(m_native->watchLock);
        isStreamGone = m_native->reinitSignalled;
    }
    m_connection->unlock();
    if (result.failed() || packets == 0)
        return result;
    ZRef<ZMutableMediaSample> sample = ZMutableMediaSample::sampleWithBuffer(
        m_outputType.get(), buffer.get(),
        isDiscontinuous ? kZMediaSampleHasTimestamp | kZMediaSampleDiscontinuity : kZMediaSampleHasTimestamp, time);
    if (!sample)
        return kZErrFail;
    if (!m_sampleCallbacks.isEmpty()) {
        ZRef<ZAudioInPulse> keep(this);
        m_sampleCallbacks.fire(static_cast<MObject*>(this), static_cast<MObject*>(sample.get()));
    }
    return kZOK;
}
