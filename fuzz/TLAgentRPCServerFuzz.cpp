// Arbitrary bytes as a message of an agent: read as a property list and
// handed to the service's dispatcher from a client that has not checked in,
// then, after a valid check-in, from the same client, for root and for
// another user. Nothing may crash, hang or leak. The three messages that
// reach outside the process are left out: a gateway check connects to the
// URL, SAS writes the machine's policy, and a start sets the agent going,
// which looks up its gateway's host on a thread of its own and probes the
// local screen-sharing ports; those lookups outlive the input and pile up
// over a long run.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Messaging/ZIOPlistStream.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Sockets/ZSocket.h"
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

// A client on one end of a socket pair whose other end is closed: what the
// server sends goes nowhere, as to an agent that has just left.
ZRef<ZRPCServerClient> client(ZRunLoop* runLoop, int64_t uid) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return nullptr;
    close(ends[1]);
    ZRef<ZServerSocket> socket = ZServerSocket::socketWithDescriptor(ends[0]);
    if (!socket) {
        close(ends[0]);
        return nullptr;
    }
    ZRef<ZIOPlistStream> stream = ZIOPlistStream::streamWithSocket(runLoop, socket.get(), "fuzz");
    if (!stream)
        return nullptr;
    return ZRPCServerClient::clientWithSocket(socket.get(), stream.get(), uid);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZDebugSetWriter(&discard, nullptr);
    ZRef<ZObject> list = ZPropertyList::propertyListWithBytes(data, size);
    ZDictionary* message = ZConformsTo<ZDictionary>(list.get());
    if (!message)
        return 0;
    ZRef<ZString> name = message->stringForKey(ZString::constant("msg").get());
    if (name && (name->isEqual(ZString::constant("checkGatewayRequest").get()) ||
                 name->isEqual(ZString::constant("enableSAS").get()) ||
                 name->isEqual(ZString::constant("start").get())))
        return 0;
    static ZRef<ZRunLoop> runLoop = ZRunLoop::create();
    for (int64_t uid : {0, 65534}) {
        ZRef<TLAgentRPCServer> server =
            TLAgentRPCServer::createDetached(ZString::constant("id").get(), ZString::constant("1/D").get());
        ZRef<ZRPCServerClient> agent = client(runLoop.get(), uid);
        if (!server || !agent)
            return 0;
        server->connectClient(agent.get());
        server->handleMessage(agent.get(), message);
        server->handleMessage(agent.get(), checkIn().get());
        server->handleMessage(agent.get(), message);
        server->shutdownAgents(/*sendShutdown=*/false);
    }
    return 0;
}
