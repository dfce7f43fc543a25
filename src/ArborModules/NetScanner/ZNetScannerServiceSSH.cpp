#include "ArborModules/NetScanner/ZNetScannerServiceSSH.h"

#include <cstring>

Z_DEFINE_CLASS_NAME(ZNetScannerServiceSSH);

void* ZNetScannerServiceSSH::conformsTo(ZClassName name) {
    return ZConformsToChain<ZNetScannerServiceSSH, ZNetScannerService>(this, name);
}

uint32_t ZNetScannerServiceSSH::expectedLength() const { return 4; }

bool ZNetScannerServiceSSH::validate() {
    const std::vector<uint8_t>& bytes = received();
    return bytes.size() >= 4 && memcmp(bytes.data(), "SSH-", 4) == 0;
}
