// Feeds arbitrary bytes, as a device answers a string descriptor request,
// to the USB report's descriptor reader, and their first two bytes as a BCD
// release number and bcdUSB version to the number texts. Nothing may crash
// or read past the bytes; a text is made only from a well-formed descriptor
// and never holds more units than the bytes carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ArborFoundation/Text/ZString.h"
#include "PlatformBackends/ArborModules/Reports/ZUSBReportLinux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input, so a read past it is caught.
    uint8_t* bytes = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (!bytes)
        return 0;
    if (size)
        memcpy(bytes, data, size);
    ZRef<ZString> text = ZUSBReportLinux::stringDescriptorText(bytes, size);
    if (text) {
        if (size < 2 || bytes[1] != 3 || bytes[0] % 2 != 0 || bytes[0] > size || text->length() > (bytes[0] - 2u) / 2)
            abort();
    }
    if (size >= 2) {
        const uint16_t bcd = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
        ZRef<ZString> version = ZUSBReportLinux::versionText(bcd);
        // At most "165.1515": two three-digit groups of nibbles.
        if (!version || version->length() < 3 || version->length() > 8)
            abort();
        const double type = ZUSBReportLinux::usbTypeNumber(bcd);
        if (type < 0 || type > 16.5)
            abort();
    }
    free(bytes);
    return 0;
}
