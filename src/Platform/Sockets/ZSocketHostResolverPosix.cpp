#include "Platform/Sockets/ZSocketHostResolverPosix.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZSocketHostResolverPosix);
Z_REGISTER_IMPLEMENTATION(ZSocketHostResolverPosix, ZSocketHostResolver, &ZSocketHostResolverPosix::create, 1);

ZRef<ZObject> ZSocketHostResolverPosix::create() { return ZRef<ZObject>(new ZSocketHostResolverPosix()); }

void* ZSocketHostResolverPosix::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSocketHostResolverPosix, ZSocketHostResolver>(this, name);
}

ZRef<ZString> ZSocketHostResolverPosix::hostNameForAddress(ZSocketAddress* address) {
    if (!address)
        return nullptr;
    sockaddr_storage storage{};
    size_t length = 0;
    if (address->getSockaddr(&storage, sizeof(storage), 0, &length).failed())
        return nullptr;
    char host[NI_MAXHOST] = {};
    const int status = getnameinfo(reinterpret_cast<const sockaddr*>(&storage), static_cast<socklen_t>(length), host,
                                   sizeof(host), nullptr, 0, NI_NAMEREQD);
    if (status != 0) {
        ZLog("ZSocketHostResolverPosix", this, kZLogDebug, "Failed with %d %s", status, gai_strerror(status));
        return nullptr;
    }
    if (ZRef<ZString> name = ZString::stringWithUTF8String(host))
        return name;
    // Not UTF-8: each byte is one character.
    std::vector<ZChar> units;
    for (const char* p = host; *p; ++p)
        units.push_back(static_cast<ZChar>(static_cast<unsigned char>(*p)));
    return ZString::stringWithCharacters(units.data(), units.size());
}
