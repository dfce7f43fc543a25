// Arbitrary bytes as a message of the service: read as a property list and
// handed to the agent's dispatcher, once before the session start (only
// "updateState", "shutdown" and "showGUI" may act) and once after a valid
// check-in answer. Then the same dictionary goes as the parameters of an
// "executeTask" for every tag, and the tasks run to their end. Nothing may
// crash, hang or leak, and whatever comes in, the cached record and services
// stay objects the getters can hand out.
//
// The tasks act on nothing: the power layer runs dry, and the session list is
// an empty table, so that no command or program can be started.
#include <cstddef>
#include <cstdint>

#include "Agent/RPC/TLAgentRPCClient.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/Power/ZPowerLogind.h"
#include "Platform/Sessions/ZSessionTable.h"
#include "Platform/Sessions/ZWTSApiHelper.h"

namespace {

void discard(void*, const char*, size_t) {}

ZRef<ZMutableDictionary> checkInAnswer() {
    ZRef<ZMutableDictionary> message = ZMutableDictionary::dictionaryWithObjectForKey(
        ZString::constant("updateState").get(), ZString::constant("msg").get());
    (void)message->setObjectForKey(ZMutableDictionary::dictionary().get(),
                                   ZString::constant("agentSettings").get());  // only allocation fails
    return message;
}

void check(TLAgentRPCClient* client) {
    if (!client->agentSettings() || !client->services())
        __builtin_trap();
}

// Once per process: nothing the tasks do may reach the computer.
void actOnNothing() {
    static const bool s_isSet = [] {
        ZPowerLogind::setDryRun(true);
        if (ZRef<ZWTSApiHelper> helper = ZWTSApiHelper::sharedInstance())
            helper->setSessionSource(ZRef<MSessionSource>(ZSessionTable::create().get()));
        return true;
    }();
    if (!s_isSet || !ZPowerLogind::isDryRun())
        __builtin_trap();
}

// The message's entries as the parameters of a task request with the tag.
void executeTask(TLAgentRPCClient* client, ZDictionary* entries, const char* tag) {
    ZRef<ZMutableDictionary> params = ZMutableDictionary::dictionaryWithDictionary(entries);
    // Only allocation fails in these.
    (void)params->setObjectForKey(ZString::constant(tag).get(), ZString::constant("action").get());
    (void)params->setObjectForKey(ZString::constant("fuzz").get(), ZString::constant("token").get());
    ZRef<ZMutableDictionary> message = ZMutableDictionary::dictionaryWithObjectForKey(
        ZString::constant("executeTask").get(), ZString::constant("msg").get());
    (void)message->setObjectForKey(params.get(), ZString::constant("params").get());
    client->handleMessage(message.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZDebugSetWriter(&discard, nullptr);
    ZRef<ZObject> list = ZPropertyList::propertyListWithBytes(data, size);
    ZDictionary* message = ZConformsTo<ZDictionary>(list.get());
    if (!message)
        return 0;
    // No transport: every send the dispatcher makes is dropped with a line.
    ZRef<TLAgentRPCClient> client = TLAgentRPCClient::create(nullptr, nullptr, false, nullptr, false, nullptr);
    client->handleMessage(message);
    check(client.get());
    client->handleMessage(checkInAnswer().get());
    client->handleMessage(message);
    check(client.get());

    actOnNothing();
    // "systemReport" is left out: it reads the whole machine's inventory
    // (running apt, asking the print server, opening disks) for every input,
    // which is neither fast nor acting on nothing; its parameters are read
    // by the same task base as the others.
    for (const char* tag : {"processList", "execute", "consoleUsers", "launchApplication", "system", "killProcess",
                            "updateAgent", "screenshot", "appsRequest", "appsMetroRequest"})
        executeTask(client.get(), message, tag);
    // The tasks' reports come to the main run loop; every task ends.
    for (int turn = 0; client->runningTaskCount() > 0; ++turn) {
        if (turn > 3000)
            __builtin_trap();
        (void)ZRunLoop::mainRunLoop()->runUntil(0.01);  // a pass of the loop; its end is no failure
    }
    client->stopSession();
    ZPowerLogind::clearRecordedRequests();
    return 0;
}
