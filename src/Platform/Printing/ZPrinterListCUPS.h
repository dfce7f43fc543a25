// ZPrinterListCUPS: the printers of a CUPS server, as printer objects with
// the properties the inventory's printer objects carry: "DeviceID" and
// "Name" (the destination's name, "name/instance" for an instance),
// "Default" (a boolean number), "Local" and "Network" (boolean numbers from
// the scheme of the queue's device URI: file, usb, serial and parallel
// devices are local, any other scheme is a network printer; without a URI
// both are left out) and "PrinterStatus" (3 idle, 4 printing, 6 stopped,
// from the queue's state; left out for any other state).
//
// Any thread; nothing is kept between calls.
#pragma once

#include <map>
#include <string>

#include "ArborFoundation/Core/ZObject.h"

class ZArray;
class ZDictionary;

class ZPrinterListCUPS {
public:
    // The server's destinations in its order ("" the user's default server,
    // else a socket path or host name); an empty array when the server
    // cannot be reached or has none; null only when memory is short.
    static ZRef<ZArray> printers(const std::string& server);
    // The printer object of one destination from its options (the
    // server's attributes by name); null only when memory is short.
    static ZRef<ZDictionary> printerObject(const std::string& name, const char* instance, bool isDefault,
                                           const std::map<std::string, std::string>& options);
};
