// Arbitrary bytes as a message of an agent: read as a property list and
// handed to the service's dispatcher from a client that has not checked in,
// then, after a valid check-in, from the same client, for root and for
// another user. Nothing may crash, hang or leak.
#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/RPC/ZRPCServerClient.h"
#include "Service/RPC/TLAgentRPCServer.h"

namespace {

void discard(void*, const char*, size_t) {}

ZRef<ZMutableDictionary> checkIn() {
    ZRef<ZMutableDictionary> message = ZMutableDictionary::dictionaryWithObjectForKey(
        ZString::constant("updateState").get(), ZString::constant("msg").get());
    // Only allocation fails in these sets.
    (void)message->setObjectForKey(ZString::constant("1").get(), ZString::constant("systemSessionID").get());
    (void)message->setObjectForKey(ZString::constant("task").get(), ZString::constant("role").get());
    return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZDebugSetWriter(&discard, nullptr);
    ZRef<ZObject> list = ZPropertyList::propertyListWithBytes(data, size);
    ZDictionary* message = ZConformsTo<ZDictionary>(list.get());
    if (!message)
        return 0;
    for (int64_t uid : {0, 65534}) {
        ZRef<TLAgentRPCServer> server =
            TLAgentRPCServer::createDetached(ZString::constant("id").get(), ZString::constant("1/D").get());
        ZRef<ZRPCServerClient> client = ZRPCServerClient::clientWithSocket(nullptr, nullptr, uid);
        server->connectClient(client.get());
        server->handleMessage(client.get(), message);
        server->handleMessage(client.get(), checkIn().get());
        server->handleMessage(client.get(), message);
        server->shutdownAgents(/*sendShutdown=*/false);
    }
    return 0;
}
