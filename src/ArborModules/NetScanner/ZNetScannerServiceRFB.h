// ZNetScannerServiceRFB: the VNC probe. A VNC server greets first with the
// 12-byte ProtocolVersion message of RFC 6143, "RFB xxx.yyy\n"; the probe
// reads those 12 bytes and keeps the version announced.
#pragma once

#include <cstdint>

#include "ArborModules/NetScanner/ZNetScannerService.h"

class ZNetScannerServiceRFB : public ZNetScannerService {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override;
    // "[ZNetScannerServiceRFB <major>.<minor>  valid <found>]".
    ZRef<ZString> description() const override;

    // 12.
    uint32_t expectedLength() const override;
    // Scans the 12 bytes, as a terminated text, as "RFB %3u.%3u\n"; valid
    // when both numbers were read.
    bool validate() override;

    uint32_t majorVersion() const { return m_majorVersion; }
    uint32_t minorVersion() const { return m_minorVersion; }

protected:
    friend class ZNetScannerService;
    ZNetScannerServiceRFB(uint32_t major, uint32_t minor) : m_majorVersion(major), m_minorVersion(minor) {}
    ~ZNetScannerServiceRFB() override = default;

private:
    uint32_t m_majorVersion;
    uint32_t m_minorVersion;
};
