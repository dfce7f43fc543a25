// Feeds arbitrary bytes, as a monitor's EDID, to the video report's EDID
// reader: serial number, monitor name and first detailed timing. Nothing may
// crash or read past the bytes (the extension count may claim any number of
// slots); the texts are at most one descriptor's 13 bytes and a resolution
// fits the timing's 12-bit fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Reports/ZEDID.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input, so a read past it is caught; inputs that
    // do not start with the header get it, so the walk is reached.
    uint8_t* bytes = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (!bytes)
        return 0;
    if (size)
        memcpy(bytes, data, size);
    static const uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    if (size >= 8 && (data[0] & 1) != 0)
        memcpy(bytes, kHeader, sizeof kHeader);
    ZRef<ZString> serial = ZEDID::serialNumber(bytes, size);
    ZRef<ZString> name = ZEDID::monitorName(bytes, size);
    if ((serial && serial->length() > 13) || (name && name->length() > 13))
        abort();
    int32_t width = 0, height = 0;
    if (ZEDID::resolution(bytes, size, width, height) && (width < 1 || width > 4095 || height < 1 || height > 4095))
        abort();
    if (size < ZEDID::kBlockLength && (serial || name || width != 0))
        abort();
    free(bytes);
    return 0;
}
