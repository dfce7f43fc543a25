// ZPrinterReportLinux: the printer area of the inventory report. An array
// with one dictionary per printer of the CUPS server, in the server's
// order: whether it is the default printer, its name, whether it is a local
// printer (a local device and not a network one) and its status, with
// "uid", the digest of the printer's identifier. A property the server does
// not give leaves its key out (a printer then counts as not local); no
// server or no printer gives an empty array. Writes no log lines.
#pragma once

#include <string>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/Reports/MReport.h"

class ZArray;
class ZMutableArray;

class ZPrinterReportLinux : public ZObject, public ZPrinterReport {
    Z_DECLARE_CLASS();

public:
    // A report on the user's default CUPS server (registered creator).
    static ZRef<ZObject> create();
    // A report on the server at a socket path or host name.
    static ZRef<ZPrinterReportLinux> createWithServer(const std::string& server);
    void* conformsTo(ZClassName name) override;

    ZRef<ZObject> report() override;

    // The report's array from printer objects (null: none).
    static ZRef<ZMutableArray> reportFrom(const ZArray* printers);

protected:
    ZPrinterReportLinux() = default;
    ~ZPrinterReportLinux() override = default;

private:
    std::string m_server;  // "" for the default server
};
