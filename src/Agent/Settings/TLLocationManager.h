// TLLocationManager: keeps the location provider running while the agent's
// "location_reporting" permission is on, forwards every report to the
// service (MTLAgent::setLocations, status 0) and the provider's failures as
// status codes, and keeps a one-line status text with a level (0, 1, 2) for
// the permissions pane. The process shares one (sharedManager); tests make
// their own over a provider of their choice.
//
// Observers are called with the text (a ZString) only when the published
// state changes, on the thread that changed it.
//
// Threads: any. m_lock guards the members; m_providerLock serialises the
// provider's start and stop. The agent, the provider's callbacks and the
// observers are called with m_lock released.
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

class MTLAgent;
class ZArray;
class ZLocationManager;
class ZString;

class TLLocationManager : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "LocationManager";
    // Status codes sent to the service when a start fails.
    static constexpr int32_t kStatusStartFailedGranted = -10056;  // also: no provider
    static constexpr int32_t kStatusStartFailedOther = -10057;

    // The registry's creator: over the registered location provider.
    static ZRef<ZObject> create();
    static ZRef<TLLocationManager> sharedManager();
    // A manager over that provider (none: no provider at all).
    static ZRef<TLLocationManager> createWithProvider(ZLocationManager* provider);

    void* conformsTo(ZClassName name) override;

    // Detaches from the previous agent, attaches to this one (or none) and
    // applies its permission.
    void setAgent(MTLAgent* agent);
    // Starts the provider whatever the permission says: 0 or the failure.
    int32_t requestStart();
    void stop();
    // Applies the permission again: start when on, stop when off.
    void refresh();
    bool isAvailable();
    int32_t status();
    // The current text, or none before the first update.
    ZRef<ZString> statusText();

    ZCallbackList observers;

protected:
    explicit TLLocationManager(ZLocationManager* provider);
    ~TLLocationManager() override;

private:
    struct Snapshot {
        bool hasProvider = false;
        bool providerAvailable = false;
        int32_t lastResult = 0;
        int32_t authorization = 0;
        bool reporting = false;
        bool operator==(const Snapshot&) const = default;
    };

    void agentStateChanged(MTLAgent* agent);
    void locationsReceived(ZLocationManager* provider, ZArray* locations);
    void failureReceived(ZLocationManager* provider, int32_t code);
    void apply(bool start);
    void send(int32_t status, ZArray* locations);
    void updateStatus();
    static bool reportingOf(MTLAgent* agent);

    std::recursive_mutex m_providerLock;  // serialises the provider's start and stop
    std::mutex m_lock;                    // guards the members below
    ZRef<MTLAgent> m_agent;
    ZRef<ZLocationManager> m_provider;  // set at construction
    int32_t m_lastResult = 0;
    bool m_reporting = false;
    int32_t m_status = 0;
    ZRef<ZString> m_statusText;
    Snapshot m_published;
};
