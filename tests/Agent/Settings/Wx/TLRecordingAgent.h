// An agent link for the pane tests: it answers a state, a computer name, a
// product version and a settings record the test sets, and records what the
// panes send (whole settings dictionaries, rename requests and location
// reports). The state
// may be changed and reported from any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Agent/RPC/TLStubAgent.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/System/ZLocation.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZTestStrings.h"

class TLRecordingAgent : public TLStubAgent {
public:
    static constexpr char kClassName[] = "TLRecordingAgent";
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<TLRecordingAgent, TLStubAgent>(this, name);
    }

    // Sets the state and calls the state listeners, as a state report does.
    void report(int32_t state) {
        m_state = state;
        stateListeners.fire(static_cast<MObject*>(this));
    }
    void setMachineName(const char* name) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_machineName = ZTestString(name);
    }
    std::vector<ZRef<ZMutableDictionary>> sentSettings() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_sent;
    }
    // Each rename request: the name, or none for the default name.
    std::vector<std::optional<std::string>> renames() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_renames;
    }

    // One "setLocations" call: the status and the locations' latitudes.
    struct LocationReport {
        int32_t status;
        std::vector<double> latitudes;
        bool hasLocations;
    };
    std::vector<LocationReport> locationReports() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_locations;
    }

    std::atomic<int32_t> m_state{kStateConnected};
    ZRef<TLAgentSettings> m_settings = TLAgentSettings::create();
    ZRef<ZString> m_productVersion;

    int32_t connectionState() override { return m_state; }
    void sendSettings(TLAgentSettings* settings) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_sent.push_back(settings->dictionaryRepresentation());
        m_settings = settings->copySettings();
    }
    void setLocations(int32_t status, ZArray* locations) override {
        LocationReport report{status, {}, locations != nullptr};
        for (uint64_t i = 0; locations && i < locations->count(); ++i) {
            if (auto* location = ZConformsTo<ZLocation>(locations->objectAtIndexUnretained(i)))
                report.latitudes.push_back(location->values().latitude);
        }
        std::lock_guard<std::mutex> hold(m_lock);
        m_locations.push_back(std::move(report));
    }
    void renameMachine(ZString* name) override {
        std::lock_guard<std::mutex> hold(m_lock);
        if (name)
            m_renames.emplace_back(ZTestText(name));
        else
            m_renames.emplace_back(std::nullopt);
    }
    ZRef<ZString> machineName() override {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_machineName;
    }
    ZRef<TLAgentSettings> agentSettings() override {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_settings->copySettings();
    }
    ZRef<ZString> productVersion() override { return m_productVersion; }

private:
    std::mutex m_lock;  // guards the members below
    ZRef<ZString> m_machineName;
    std::vector<ZRef<ZMutableDictionary>> m_sent;
    std::vector<std::optional<std::string>> m_renames;
    std::vector<LocationReport> m_locations;
};
