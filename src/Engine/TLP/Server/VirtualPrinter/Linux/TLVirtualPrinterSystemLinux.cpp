#include "Engine/TLP/Server/VirtualPrinter/Linux/TLVirtualPrinterSystemLinux.h"

#include <arpa/inet.h>
#include <pwd.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterServer.h"
#include "Platform/Registry/ZRegistryKey.h"

Z_DEFINE_CLASS_NAME(TLVirtualPrinterSystemLinux);
Z_REGISTER_IMPLEMENTATION(TLVirtualPrinterSystemLinux, TLVirtualPrinterSystem, &TLVirtualPrinterSystemLinux::create,
                          1);

namespace {

constexpr const char* kTag = "TLVirtualPrinterSystemLinux";

// The name of the user the process runs as, or null.
ZRef<ZString> currentUserName() {
    std::vector<char> buffer(16384);
    struct passwd entry{};
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return nullptr;
    return ZString::stringWithUTF8String(found->pw_name);
}

}  // namespace

ZRef<ZObject> TLVirtualPrinterSystemLinux::create() {
    return ZRef<ZObject>(new (std::nothrow) TLVirtualPrinterSystemLinux());
}

void* TLVirtualPrinterSystemLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<TLVirtualPrinterSystemLinux, TLVirtualPrinterSystem>(this, name);
}

ZResult TLVirtualPrinterSystemLinux::startListening(TLVirtualPrinterServer* server) {
    if (!server)
        return kZErrInvalidArguments;
    ZRef<ZServerSocket> socket;
    int32_t port = 0;
    for (int32_t i = 0; i < kPortCount && !socket; ++i) {
        port = m_firstPort + i;
        if (port > 65535)
            break;
        ZRef<ZSocketEndpoint> endpoint = ZSocketEndpoint::endpointWithIPv4(htonl(0x7F000001u), port);
        socket = endpoint ? ZSocket::tcpSocketBoundToEndpoint(endpoint.get(), /*reuseAddress=*/false) : nullptr;
    }
    if (!socket) {
        ZLog(kTag, this, kZLogDebug, "no port to listen on.");
        return kZErrFail;
    }
    ZRef<ZString> user = currentUserName();
    if (!user) {
        ZLog(kTag, this, kZLogDebug, "can not get current session.");
        socket->close();
        return kZErrFail;
    }
    ZRef<ZString> keyPath = ZString::stringWithUTF8String(kPortsKey);
    ZRef<ZRegistryKey> key;
    ZResult recorded = keyPath ? ZRegistryKey::createKey(ZRegistryHive::currentUser, keyPath.get(), key)
                               : ZResult(kZErrFail);
    if (recorded.ok()) {
        const uint32_t value = static_cast<uint32_t>(port);
        const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        recorded = key->setValue(user.get(), kZRegistryTypeDWord, bytes, sizeof bytes);
    }
    if (recorded.failed()) {
        ZLog(kTag, this, kZLogDebug, "cannot record port %d: %d.", port, recorded.code());
        socket->close();
        return recorded;
    }
    server->setListener(socket.get());
    return kZOK;
}
