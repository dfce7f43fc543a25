// ZPulseAudioConnection: one client connection to the PulseAudio server
// (PULSE_SERVER or the user's default), run by its own threaded main loop,
// with the synchronous queries the device model needs. Never starts a
// server of its own.
//
// Threads: the queries are safe from any thread except the connection's
// main-loop thread; they take the main-loop lock themselves. Code that
// calls the native API directly holds the lock (lock/unlock) around it.
// The event handler runs on the main-loop thread with the lock held: it must
// not wait for anything that needs the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;

// One sink or source as the server describes it.
struct ZPulseAudioEndpoint {
    std::string name;         // the server's name: our uid
    std::string description;  // the display name
    std::string driver;
    bool isSink = false;
    uint32_t index = 0;
    int32_t format = -1;      // pa_sample_format_t
    uint32_t rate = 0;
    uint8_t channels = 0;
    std::string monitorSource;  // sinks: the source that records what they play
};

class ZPulseAudioConnection : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Connects under the application name; kZErrFail (logged by the caller)
    // when no server answers. out is written on success only.
    static ZResult create(const char* applicationName, ZRef<ZPulseAudioConnection>& out);
    void* conformsTo(ZClassName name) override;

    // Every sink, then every source, in the server's order.
    ZResult listEndpoints(std::vector<ZPulseAudioEndpoint>& out);
    // The sink named so, else the source named so; kZErrNotFound when none.
    ZResult findEndpoint(const std::string& name, ZPulseAudioEndpoint& out);
    // The server's default sink and source names ("" for none).
    ZResult defaultNames(std::string& sink, std::string& source);

    // Subscribes to sink, source and server events; the handler gets the
    // event's facility and type bits and the object index.
    ZResult subscribe(std::function<void(uint32_t event, uint32_t index)> handler);

    pa_context* context() const;
    pa_threaded_mainloop* mainloop() const;
    void lock();
    void unlock();
    // With the lock held: waits for the operation to end and unrefs it;
    // kZErrFail for a null operation or a connection that failed meanwhile.
    ZResult waitForOperation(pa_operation* operation);
    // Wakes waitForOperation and other waits on the main loop (callbacks).
    void signal();

protected:
    ZPulseAudioConnection();
    ~ZPulseAudioConnection() override;

private:
    struct Native;
    Native* m_native = nullptr;
};
