// Arbitrary bytes as a message of the service: read as a property list and
// handed to the agent's dispatcher, once before the session start (only
// "updateState", "shutdown" and "showGUI" may act) and once after a valid
// check-in answer. Nothing may crash, hang or leak, and whatever comes in, the
// cached record and services stay objects the getters can hand out.
#include <cstddef>
#include <cstdint>

#include "Agent/RPC/TLAgentRPCClient.h"
#include "Agent/Settings/TLAgentSettings.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/Text/ZString.h"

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
    return 0;
}
