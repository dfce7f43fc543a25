// Feeds arbitrary bytes, as a server's first bytes, to the greeting checks
// of the VNC and SSH probes: each takes at most the bytes it would read, as
// the probe's step does. Nothing may crash or read past the bytes; a valid
// VNC greeting starts with "RFB " and an SSH one is exactly "SSH-".
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborModules/NetScanner/ZNetScannerService.h"

namespace {
void discard(void*, const char*, size_t) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0), true);
    (void)quiet;
    for (int32_t kind : {ZNetScannerService::kKindRFB, ZNetScannerService::kKindSSH}) {
        ZRef<ZNetScannerService> probe = ZNetScannerService::serviceWithType(kind, 1, false, 0, 0);
        const size_t taken = std::min<size_t>(size, probe->expectedLength());
        probe->received().assign(data, data + taken);
        const bool isValid = probe->validate();
        const size_t prefix = kind == ZNetScannerService::kKindRFB ? 3 : 4;
        if (isValid && (taken < prefix || memcmp(data, kind == ZNetScannerService::kKindRFB ? "RFB" : "SSH-", prefix) != 0))
            abort();
    }
    return 0;
}
