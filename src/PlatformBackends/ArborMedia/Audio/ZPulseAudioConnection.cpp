#include "PlatformBackends/ArborMedia/Audio/ZPulseAudioConnection.h"

#include <pulse/pulseaudio.h>

#include "ArborFoundation/Logging/ZLog.h"

Z_DEFINE_CLASS_NAME(ZPulseAudioConnection);

struct ZPulseAudioConnection::Native {
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    std::function<void(uint32_t, uint32_t)> handler;  // set before subscribing; main-loop thread only
};

namespace {

void onContextState(pa_context* context, void* userdata) {
    (void)context;
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

void onSuccess(pa_context*, int, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

struct ListRequest {
    pa_threaded_mainloop* mainloop;
    std::vector<ZPulseAudioEndpoint>* out;
};

void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* request = static_cast<ListRequest*>(userdata);
    if (eol || !info) {
        pa_threaded_mainloop_signal(request->mainloop, 0);
        return;
    }
    ZPulseAudioEndpoint endpoint;
    endpoint.name = info->name ? info->name : "";
    endpoint.description = info->description ? info->description : "";
    endpoint.driver = info->driver ? info->driver : "";
    endpoint.isSink = true;
    endpoint.index = info->index;
    endpoint.format = info->sample_spec.format;
    endpoint.rate = info->sample_spec.rate;
    endpoint.channels = info->sample_spec.channels;
    endpoint.monitorSource = info->monitor_source_name ? info->monitor_source_name : "";
    request->out->push_back(std::move(endpoint));
}

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* request = static_cast<ListRequest*>(userdata);
    if (eol || !info) {
        pa_threaded_mainloop_signal(request->mainloop, 0);
        return;
    }
    ZPulseAudioEndpoint endpoint;
    endpoint.name = info->name ? info->name : "";
    endpoint.description = info->description ? info->description : "";
    endpoint.driver = info->driver ? info->driver : "";
    endpoint.index = info->index;
    endpoint.format = info->sample_spec.format;
    endpoint.rate = info->sample_spec.rate;
    endpoint.channels = info->sample_spec.channels;
    request->out->push_back(std::move(endpoint));
}

struct DefaultsRequest {
    pa_threaded_mainloop* mainloop;
    std::string sink, source;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* request = static_cast<DefaultsRequest*>(userdata);
    if (info) {
        request->sink = info->default_sink_name ? info->default_sink_name : "";
        request->source = info->default_source_name ? info->default_source_name : "";
    }
    pa_threaded_mainloop_signal(request->mainloop, 0);
}

}  // namespace

ZPulseAudioConnection::ZPulseAudioConnection() : m_native(new Native()) {}

ZPulseAudioConnection::~ZPulseAudioConnection() {
    if (m_native->mainloop) {
        pa_threaded_mainloop_lock(m_native->mainloop);
        if (m_native->context) {
            pa_context_set_subscribe_callback(m_native->context, nullptr, nullptr);
            pa_context_set_state_callback(m_native->context, nullptr, nullptr);
            pa_context_disconnect(m_native->context);
            pa_context_unref(m_native->context);
        }
        pa_threaded_mainloop_unlock(m_native->mainloop);
        pa_threaded_mainloop_stop(m_native->mainloop);
        pa_threaded_mainloop_free(m_native->mainloop);
    }
    delete m_native;
}

void* ZPulseAudioConnection::conformsTo(ZClassName name) {
    return ZConformsToChain<ZPulseAudioConnection, ZObject>(this, name);
}

ZResult ZPulseAudioConnection::create(const char* applicationName, ZRef<ZPulseAudioConnection>& out) {
    ZRef<ZPulseAudioConnection> connection(new ZPulseAudioConnection());
    Native* native = connection->m_native;
    native->mainloop = pa_threaded_mainloop_new();
    if (!native->mainloop)
        return kZErrFail;
    native->context = pa_context_new(pa_threaded_mainloop_get_api(native->mainloop), applicationName);
    if (!native->context)
        return kZErrFail;
    pa_context_set_state_callback(native->context, &onContextState, native->mainloop);
    if (pa_threaded_mainloop_start(native->mainloop) < 0)
        return kZErrFail;
    pa_threaded_mainloop_lock(native->mainloop);
    bool isReady = false;
    if (pa_context_connect(native->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        // The library ends a connection attempt in READY, FAILED or
        // TERMINATED on its own (its connect timeout bounds the wait).
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(native->context);
            if (state == PA_CONTEXT_READY) {
                isReady = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state))
                break;
            pa_threaded_mainloop_wait(native->mainloop);
        }
    }
    pa_threaded_mainloop_unlock(native->mainloop);
    if (!isReady)
        return kZErrFail;
    out = connection;
    return kZOK;
}

pa_context* ZPulseAudioConnection::context() const { return m_native->context; }

pa_threaded_mainloop* ZPulseAudioConnection::mainloop() const { return m_native->mainloop; }

void ZPulseAudioConnection::lock() { pa_threaded_mainloop_lock(m_native->mainloop); }

void ZPulseAudioConnection::unlock() { pa_threaded_mainloop_unlock(m_native->mainloop); }

void ZPulseAudioConnection::signal() { pa_threaded_mainloop_signal(m_native->mainloop, 0); }

ZResult ZPulseAudioConnection::waitForOperation(pa_operation* operation) {
    if (!operation)
        return kZErrFail;
    // An operation ends DONE, or CANCELLED when the connection goes.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(m_native->mainloop);
    const bool isDone = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return isDone ? kZOK : kZErrFail;
}

ZResult ZPulseAudioConnection::listEndpoints(std::vector<ZPulseAudioEndpoint>& out) {
    std::vector<ZPulseAudioEndpoint> endpoints;
    ListRequest request{m_native->mainloop, &endpoints};
    lock();
    ZResult result = waitForOperation(pa_context_get_sink_info_list(m_native->context, &onSinkInfo, &request));
    if (result.ok())
        result = waitForOperation(pa_context_get_source_info_list(m_native->context, &onSourceInfo, &request));
    unlock();
    if (result.ok())
        out = std::move(endpoints);
    return result;
}

ZResult ZPulseAudioConnection::findEndpoint(const std::string& name, ZPulseAudioEndpoint& out) {
    std::vector<ZPulseAudioEndpoint> endpoints;
    Z_RETURN_IF_FAILED(listEndpoints(endpoints));
    for (ZPulseAudioEndpoint& endpoint : endpoints) {
        if (endpoint.name == name) {
            out = std::move(endpoint);
            return kZOK;
        }
    }
    return kZErrNotFound;
}

ZResult ZPulseAudioConnection::defaultNames(std::string& sink, std::string& source) {
    DefaultsRequest request{m_native->mainloop, {}, {}};
    lock();
    const ZResult result = waitForOperation(pa_context_get_server_info(m_native->context, &onServerInfo, &request));
    unlock();
    if (result.ok()) {
        sink = request.sink;
        source = request.source;
    }
    return result;
}

ZResult ZPulseAudioConnection::subscribe(std::function<void(uint32_t, uint32_t)> handler) {
    lock();
    m_native->handler = std::move(handler);
    pa_context_set_subscribe_callback(
        m_native->context,
        [](pa_context*, pa_subscription_event_type_t event, uint32_t index, void* userdata) {
            auto* native = static_cast<Native*>(userdata);
            if (native->handler)
                native->handler(static_cast<uint32_t>(event), index);
        },
        m_native);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                          PA_SUBSCRIPTION_MASK_SERVER);
    const ZResult result = waitForOperation(pa_context_subscribe(m_native->context, mask, &onSuccess, m_native->mainloop));
    unlock();
    return result;
}
