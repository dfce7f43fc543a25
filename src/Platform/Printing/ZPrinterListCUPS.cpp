#include "Platform/Printing/ZPrinterListCUPS.h"

#include <cups/cups.h>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

namespace {

// IPP printer states.
constexpr int kStateIdle = 3;
constexpr int kStateProcessing = 4;
constexpr int kStateStopped = 5;
// The inventory's printer status codes.
constexpr uint32_t kStatusIdle = 3;
constexpr uint32_t kStatusPrinting = 4;
constexpr uint32_t kStatusStopped = 6;

bool set(ZMutableDictionary& object, MObject* value, const char* key) {
    return value && object.setObjectForKey(value, ZString::constant(key).get()).ok();
}

}  // namespace

ZRef<ZDictionary> ZPrinterListCUPS::printerObject(const std::string& name, const char* instance, bool isDefault,
                                                  const std::map<std::string, std::string>& options) {
    ZRef<ZMutableDictionary> object = ZMutableDictionary::dictionary();
    if (!object)
        return nullptr;
    const std::string id = instance && *instance ? name + "/" + instance : name;
    // A name that is not UTF-8 gives no text: those keys stay out.
    ZRef<ZString> text = ZString::stringWithUTF8String(id.c_str());
    (void)set(*object, text.get(), "DeviceID");  // short of memory the key stays out, as a missing property
    (void)set(*object, text.get(), "Name");
    (void)set(*object, ZNumber::numberWithBool(isDefault).get(), "Default");
    if (auto uri = options.find("device-uri"); uri != options.end()) {
        const std::string scheme = uri->second.substr(0, uri->second.find(':'));
        const bool isLocal = uri->second.find(':') != std::string::npos &&
                             (scheme == "file" || scheme == "usb" || scheme == "serial" || scheme == "parallel");
        (void)set(*object, ZNumber::numberWithBool(isLocal).get(), "Local");
        (void)set(*object, ZNumber::numberWithBool(!isLocal).get(), "Network");
    }
    if (auto state = options.find("printer-state"); state != options.end()) {
        const int code = state->second.size() == 1 ? state->second[0] - '0' : -1;
        const uint32_t status = code == kStateIdle         ? kStatusIdle
                                : code == kStateProcessing ? kStatusPrinting
                                : code == kStateStopped    ? kStatusStopped
                                                           : 0;
        if (status != 0)
            (void)set(*object, ZNumber::numberWithUnsignedInt(status).get(), "PrinterStatus");
    }
    return ZRef<ZDictionary>(object.get());
}

ZRef<ZArray> ZPrinterListCUPS::printers(const std::string& server) {
    ZRef<ZMutableArray> list = ZMutableArray::array();
    if (!list)
        return nullptr;
    http_t* connection = nullptr;
    if (!server.empty()) {
        // A bounded connect: a server that does not answer gives no printers.
        connection = httpConnect2(server.c_str(), server[0] == '/' ? 0 : ippPort(), nullptr, AF_UNSPEC,
                                  HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
        if (!connection)
            return ZRef<ZArray>(list.get());
    }
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(connection ? connection : CUPS_HTTP_DEFAULT, &dests);
    for (int i = 0; i < count; ++i) {
        const cups_dest_t& dest = dests[i];
        if (!dest.name)
            continue;
        std::map<std::string, std::string> options;
        for (int j = 0; j < dest.num_options; ++j) {
            if (dest.options[j].name && dest.options[j].value)
                options[dest.options[j].name] = dest.options[j].value;
        }
        ZRef<ZDictionary> object = printerObject(dest.name, dest.instance, dest.is_default != 0, options);
        if (!object || list->addObject(object.get()).failed()) {
            list = nullptr;
            break;
        }
    }
    cupsFreeDests(count, dests);
    if (connection)
        httpClose(connection);
    return ZRef<ZArray>(list.get());
}
