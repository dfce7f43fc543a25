// ZNetScannerServiceSSH: the SSH probe. An SSH server's identification
// string (RFC 4253) begins with "SSH-"; the probe reads those 4 bytes.
#pragma once

#include "ArborModules/NetScanner/ZNetScannerService.h"

class ZNetScannerServiceSSH : public ZNetScannerService {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override;
    // 4.
    uint32_t expectedLength() const override;
    // The 4 bytes are "SSH-".
    bool validate() override;

protected:
    friend class ZNetScannerService;
    ZNetScannerServiceSSH() = default;
    ~ZNetScannerServiceSSH() override = default;
};
