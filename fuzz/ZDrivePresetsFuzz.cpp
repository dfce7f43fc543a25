// Feeds arbitrary presets text to a drive of each entry kind at both
// priorities. Nothing may crash or read outside the text; every definition
// that comes out has a raw format of the known ones, a byte order of at most
// 8 characters and a name of at most 32 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Reports/ZDrive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the kind and priority; the rest is the text.
    const int32_t kind = data[0] % 3;
    const int32_t priority = (data[0] >> 2) & 1;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    ZRef<ZDrive> drive = ZDrive::createEmpty(kind);
    (void)drive->parsePresets(text.c_str(), priority);  // a failure keeps what came before it
    for (int id = 0; id < 256; ++id) {
        const ZAttributeDefinition& definition = drive->definitionForID(static_cast<uint8_t>(id));
        if (definition.rawFormat < 0 || definition.rawFormat > 19 || definition.byteOrder.size() > 8)
            abort();
        if (definition.name && std::strlen(definition.name->UTF8String()) > 32)
            abort();
        if (definition.priority > priority)
            abort();
    }
    if (kind != kZDriveKindUSBBridge && !drive->deviceType().empty())
        abort();
    return 0;
}
