// TLVirtualPrinterManagerLinux: the virtual printer's driver and printers in
// CUPS. Printers are added and removed with lpadmin, given an argument
// vector (no shell); the printer list comes from the CUPS server. Registered
// as the implementation of TLVirtualPrinterManager.
//
// Only virtual printers, the queues whose device URI is the backend's
// ("tvpr:..."), are made or removed. Adding a name the server has already
// leaves that printer as it is: one of ours counts as added (addNewPrinter
// says it was not made by the call), another's is refused with
// kZErrNoPermission; removing another's is refused the same way. When the
// server cannot say what a name is, both fail (kZErrFail).
//
// Names that are no valid printer names (isValidPrinterName) are refused
// with kZErrInvalidArguments before any tool runs.
//
// Any thread; addPrinter and removePrinter hold m_lock.
#pragma once

#include <mutex>
#include <string>

#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterManager.h"

class TLPrinterDriverSupportCUPS;

class TLVirtualPrinterManagerLinux : public TLVirtualPrinterManager {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();
    // With the driver support and CUPS server given ("" the default server,
    // else a socket path or host name) (tests).
    static ZRef<TLVirtualPrinterManagerLinux> createWithSupport(TLPrinterDriverSupportCUPS* support,
                                                                const std::string& server);
    void* conformsTo(ZClassName name) override;

    int32_t driverStatus() override;
    ZResult installDriver(void* ownerWindow) override;
    ZResult uninstallDriver() override;
    bool printerExists(const ZString* name) override;
    ZResult addPrinter(const ZString* systemName, const ZString* humanName) override;
    ZResult addNewPrinter(const ZString* systemName, const ZString* humanName, bool& isCreated) override;
    ZResult removePrinter(const ZString* name) override;
    ZRef<ZArray> printerNames() override;
    ZRef<ZArray> driverPrinterNames() override;

protected:
    TLVirtualPrinterManagerLinux() = default;
    ~TLVirtualPrinterManagerLinux() override;

private:
    enum class PrinterKind { kMissing, kVirtual, kOther, kUnknown };
    // What the server has under the name (queue names ignore case);
    // kUnknown when it cannot be asked.
    PrinterKind printerKind(const std::string& name);
    // Runs lpadmin with the arguments (after the server's); its exit status,
    // or -1 when it could not run.
    int runAdmin(std::initializer_list<std::string> arguments);

    std::mutex m_lock;  // serialises addPrinter and removePrinter
    ZRef<TLPrinterDriverSupportCUPS> m_support;
    std::string m_server;
};
