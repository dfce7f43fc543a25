#include "ArborModules/RPC/ZRPCServerClient.h"

#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Messaging/ZIOPlistStream.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZRPCServerClient);

ZRPCServerClient::ZRPCServerClient(ZServerSocket* socket, ZIOPlistStream* stream, int64_t peerUserId)
    : m_socket(socket),
      m_stream(stream),
      m_acceptTime(ZDate::timeIntervalSinceReferenceDate()),
      m_peerUserId(peerUserId) {}

ZRPCServerClient::~ZRPCServerClient() = default;

ZRef<ZRPCServerClient> ZRPCServerClient::clientWithSocket(ZServerSocket* socket, ZIOPlistStream* stream,
                                                          int64_t peerUserId) {
    if (!socket || !stream)
        return nullptr;
    return ZRef<ZRPCServerClient>(new ZRPCServerClient(socket, stream, peerUserId));
}

void* ZRPCServerClient::conformsTo(ZClassName name) { return ZConformsToChain<ZRPCServerClient, ZObject>(this, name); }

ZRef<ZString> ZRPCServerClient::description() const {
    if (m_peerUserId < 0)
        return ZString::stringWithFormat("<ZRPCServerClient peer uid unknown>");
    return ZString::stringWithFormat("<ZRPCServerClient peer uid %lld>", static_cast<long long>(m_peerUserId));
}

ZRef<ZSocketEndpoint> ZRPCServerClient::remoteEndpoint() const { return m_socket->remoteEndpoint(); }

void ZRPCServerClient::dropStream() {
    m_stream = nullptr;
    m_writeCompletion = nullptr;
}
