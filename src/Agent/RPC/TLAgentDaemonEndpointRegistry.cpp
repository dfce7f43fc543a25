#include "Agent/RPC/TLAgentDaemonEndpointRegistry.h"

#include <cstring>
#include <string>

#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Registry/ZFileManagerRegistry.h"
#include "Platform/Registry/ZRegistryHiveFile.h"

Z_DEFINE_CLASS_NAME(TLAgentDaemonEndpointRegistry);

namespace {

constexpr int64_t kNoPort = -1;

// A port the service could listen on, or kNoPort.
int64_t portOf(int64_t value) { return value >= 1 && value <= 65535 ? value : kNoPort; }

int64_t portAtPath(ZFileManagerRegistry* registry, const char* keyPath) {
    ZRef<ZString> path = ZString::stringWithFormat("%s/%s", keyPath, TLAgentDaemonEndpointRegistry::kValueName);
    ZRef<ZObject> value = registry->valueAtPath(path.get());
    ZNumber* number = ZConformsTo<ZNumber>(value.get());
    return number && number->isInteger() ? portOf(number->longLongValue()) : kNoPort;
}

// The value in the machine hive's public copy, read directly: a machine hive
// the process may read but that lacks the value still leaves the copy.
int64_t portInPublicCopy() {
    ZRegistryKeyRecord root;
    if (ZRegistryHiveFile::readPublicCopy(root).failed())
        return kNoPort;  // no copy, or one not trusted
    const ZRegistryKeyRecord* key = &root;
    for (const char16_t* name : {u"SOFTWARE", u"Quorvel", u"Telvane Agent"}) {
        key = key->findSubkey(name);
        if (!key)
            return kNoPort;
    }
    ZRegistryValueRecord* value = const_cast<ZRegistryKeyRecord*>(key)->findValue(u"kTLWardenPort");
    if (!value)
        return kNoPort;
    const std::vector<uint8_t>& data = value->data;
    if (value->type == kZRegistryTypeDWord && data.size() == 4)
        return portOf(int64_t(data[0]) | int64_t(data[1]) << 8 | int64_t(data[2]) << 16 | int64_t(data[3]) << 24);
    if (value->type == kZRegistryTypeQWord && data.size() == 8) {
        uint64_t v = 0;
        for (size_t i = 0; i < 8; ++i)
            v |= uint64_t(data[i]) << (8 * i);
        return v <= 65535 ? portOf(int64_t(v)) : kNoPort;
    }
    return kNoPort;
}

}  // namespace

ZRef<TLAgentDaemonEndpointRegistry> TLAgentDaemonEndpointRegistry::create() {
    return ZRef<TLAgentDaemonEndpointRegistry>(new TLAgentDaemonEndpointRegistry);
}

void* TLAgentDaemonEndpointRegistry::conformsTo(ZClassName name) {
    return ZConformsToChain<TLAgentDaemonEndpointRegistry, TLAgentDaemonEndpoint>(this, name);
}

ZRef<ZSocketEndpoint> TLAgentDaemonEndpointRegistry::endpoint() {
    ZRef<ZFileManagerRegistry> registry = ZFileManagerRegistry::manager();
    if (!registry)
        return nullptr;
    int64_t port = portAtPath(registry.get(), kMachineKeyPath);
    if (port == kNoPort)
        port = portInPublicCopy();
    if (port == kNoPort)
        port = portAtPath(registry.get(), kUserKeyPath);
    if (port == kNoPort)
        return nullptr;
    return ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(), static_cast<int32_t>(port));
}
