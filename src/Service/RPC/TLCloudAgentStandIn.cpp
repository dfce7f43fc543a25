#include "Service/RPC/TLCloudAgentStandIn.h"

#include "Agent/Settings/TLAgentSettings.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(TLCloudAgentStandIn);

namespace {
constexpr const char* kLogTag = "TLAgent";

void record(ZMutableArray* list, const MObject* item) {
    if (list && item && list->addObject(const_cast<MObject*>(item)).failed())
        ZLog(kLogTag, nullptr, 1, "not recorded: out of memory");
}
}  // namespace

ZRef<TLCloudAgentStandIn> TLCloudAgentStandIn::create(const ZArray* services) {
    ZRef<TLCloudAgentStandIn> agent(new TLCloudAgentStandIn());
    agent->m_services.reset(const_cast<ZArray*>(services));
    if (!agent->m_settings || !agent->m_taskResults || !agent->m_chatMessages || !agent->m_machineNames)
        return nullptr;
    return agent;
}

TLCloudAgentStandIn::TLCloudAgentStandIn()
    : m_settings(TLAgentSettings::create()),
      m_sessionAgents(ZDictionary::dictionary()),
      m_taskResults(ZMutableArray::array()),
      m_chatMessages(ZMutableArray::array()),
      m_machineNames(ZMutableArray::array()) {}

TLCloudAgentStandIn::~TLCloudAgentStandIn() = default;

void* TLCloudAgentStandIn::conformsTo(ZClassName name) {
    return ZConformsToChain<TLCloudAgentStandIn, ZObject>(this, name);
}

void TLCloudAgentStandIn::start() {
    ZLog(kLogTag, this, 2, "cloud agent start (no gateway here)");
    m_isRunning = true;
    stateObservers.fire(static_cast<MObject*>(this));
}

void TLCloudAgentStandIn::stop() {
    ZLog(kLogTag, this, 2, "cloud agent stop");
    m_isRunning = false;
    stateObservers.fire(static_cast<MObject*>(this));
}

void TLCloudAgentStandIn::sendSettings(TLAgentSettings* settings) {
    if (settings)
        m_settings = settings->copySettings();
}

ZRef<TLAgentSettings> TLCloudAgentStandIn::settings() const { return m_settings->copySettings(); }

void TLCloudAgentStandIn::setServices(const ZArray* services) { m_services.reset(const_cast<ZArray*>(services)); }

ZArray* TLCloudAgentStandIn::services() const { return m_services.get(); }

void TLCloudAgentStandIn::updateSessionAgents(const ZDictionary* agents) {
    ZRef<ZObject> copy = agents ? agents->copy() : nullptr;
    m_sessionAgents.reset(ZConformsTo<ZDictionary>(copy.get()));
}

ZDictionary* TLCloudAgentStandIn::sessionAgents() const { return m_sessionAgents.get(); }

void TLCloudAgentStandIn::sendTaskResults(const ZDictionary* results) { record(m_taskResults.get(), results); }

void TLCloudAgentStandIn::sendChatMessage(const ZDictionary* message) { record(m_chatMessages.get(), message); }

void TLCloudAgentStandIn::setLocations(int32_t status, const ZArray* locations) {
    (void)locations;  // no gateway to hand them to here
    m_locationStatuses.push_back(status);
}

void TLCloudAgentStandIn::renameMachine(const ZString* name) { record(m_machineNames.get(), name); }

ZArray* TLCloudAgentStandIn::taskResults() const { return m_taskResults.get(); }

ZArray* TLCloudAgentStandIn::chatMessages() const { return m_chatMessages.get(); }

ZArray* TLCloudAgentStandIn::machineNames() const { return m_machineNames.get(); }
