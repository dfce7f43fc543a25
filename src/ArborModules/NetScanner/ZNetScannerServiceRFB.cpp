#include "ArborModules/NetScanner/ZNetScannerServiceRFB.h"

#include <cstdio>
#include <cstring>

#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZNetScannerServiceRFB);

void* ZNetScannerServiceRFB::conformsTo(ZClassName name) {
    return ZConformsToChain<ZNetScannerServiceRFB, ZNetScannerService>(this, name);
}

ZRef<ZString> ZNetScannerServiceRFB::description() const {
    return ZString::stringWithFormat("[ZNetScannerServiceRFB %d.%d  valid %d]", static_cast<int>(m_majorVersion),
                                     static_cast<int>(m_minorVersion), found() ? 1 : 0);
}

uint32_t ZNetScannerServiceRFB::expectedLength() const { return 12; }

bool ZNetScannerServiceRFB::validate() {
    // The greeting is not terminated: scan a terminated copy of at most the
    // 12 bytes, so the scan cannot run past them.
    char text[13] = {};
    const std::vector<uint8_t>& bytes = received();
    if (!bytes.empty())
        memcpy(text, bytes.data(), bytes.size() < 12 ? bytes.size() : 12);
    unsigned major = 0;
    unsigned minor = 0;
    if (sscanf(text, "RFB %3u.%3u\n", &major, &minor) != 2)
        return false;
    m_majorVersion = major;
    m_minorVersion = minor;
    return true;
}
