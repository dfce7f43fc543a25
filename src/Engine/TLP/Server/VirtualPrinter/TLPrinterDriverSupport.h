// TLPrinterDriverSupport: installs and removes the virtual printer's driver
// and tells whether the installed one is current. Chosen by the printer
// manager for the system it runs on.
//
// Status values: 0 installed and current, 1 installed but outdated, 2 not
// installed, 3 the driver package is unusable.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZString;

class TLPrinterDriverSupport : public ZObject {
    Z_DECLARE_CLASS();

public:
    enum Status : int32_t { kCurrent = 0, kOutdated = 1, kNotInstalled = 2, kPackageUnusable = 3 };

    void* conformsTo(ZClassName name) override;

    // Where the installed package lies, or null.
    virtual ZRef<ZString> installedPackagePath() = 0;
    virtual ZRef<ZString> driverName() = 0;
    // What printers of this driver print to.
    virtual ZRef<ZString> portName() = 0;
    virtual ZResult install(void* ownerWindow) = 0;
    virtual ZResult uninstall() = 0;
    virtual int32_t status() = 0;
    virtual ZResult preparePort() = 0;

    // The four numbers of "a.b.c.d" (each followed by one separator
    // character or the end) as 16-bit parts, highest first; false when the
    // text does not start with four numbers or one exceeds 65535.
    static bool parseVersion(const char* text, uint64_t& version);

protected:
    TLPrinterDriverSupport() = default;
    ~TLPrinterDriverSupport() override = default;
};
