// TLVirtualPrinterManager: the virtual printer's driver and printers on this
// computer. Each program asks the class registry for its shared instance
// under this interface's name (sharedManager).
//
// Threads: any; addPrinter and removePrinter are serialised by the
// implementation's lock, the driver operations by the driver support's.
#pragma once

#include <cstddef>
#include <string>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZArray;
class ZString;

class TLVirtualPrinterManager : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The process's manager, or null when no implementation is registered.
    static ZRef<TLVirtualPrinterManager> sharedManager();
    void* conformsTo(ZClassName name) override;

    // The longest printer name, in bytes (the printing system's bound).
    static constexpr size_t kMaxPrinterName = 127;
    // Whether the name may name a virtual printer: 1 to kMaxPrinterName
    // letters, digits, '_', '.' and '-', not starting with '-' (a queue name
    // the printing system takes, and no option of its tools).
    static bool isValidPrinterName(const std::string& name);

    virtual void reserved() {}
    // TLPrinterDriverSupport's status; "installed" means 0 or 1.
    virtual int32_t driverStatus() = 0;
    virtual ZResult installDriver(void* ownerWindow) = 0;
    virtual ZResult uninstallDriver() = 0;
    virtual bool printerExists(const ZString* name) = 0;
    // Adds a printer of the virtual printer's driver. A virtual printer that
    // exists already counts as added and is left as it is; any other printer
    // of the name is not touched (kZErrNoPermission). The human name is not
    // used.
    virtual ZResult addPrinter(const ZString* systemName, const ZString* humanName) = 0;
    // Adds the printer as addPrinter does; isCreated says whether this call
    // made it (false for a printer that was there already, and on failure).
    // This implementation adds through addPrinter and never says it made
    // one.
    virtual ZResult addNewPrinter(const ZString* systemName, const ZString* humanName, bool& isCreated);
    // Removes a virtual printer; a printer that does not exist counts as
    // removed, any other printer is not touched (kZErrNoPermission).
    virtual ZResult removePrinter(const ZString* name) = 0;
    // The names of every local printer (ZString).
    virtual ZRef<ZArray> printerNames() = 0;
    // The names of the local printers of the virtual printer's driver.
    virtual ZRef<ZArray> driverPrinterNames() = 0;

protected:
    TLVirtualPrinterManager() = default;
    ~TLVirtualPrinterManager() override = default;
};
