// Feeds arbitrary model and firmware texts and SMART sectors, as a disk
// answers them, to the attribute reader. Nothing may crash or read outside
// the sectors; every attribute is named, its state one of the known ones,
// and a threshold is only set with a state that compares against it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Reports/ZSmart.h"
#include "ArborModules/Reports/ZSmartAttribute.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Two length bytes, the model and firmware texts, then the sectors (the
    // thresholds, short or whole, after the 512 attribute bytes).
    if (size < 2)
        return 0;
    size_t at = 2;
    const size_t modelLength = data[0] % 48 < size - at ? data[0] % 48 : size - at;
    ZRef<ZString> model = ZString::stringWithBytes(data + at, modelLength, kZStringEncodingASCII);
    at += modelLength;
    const size_t firmwareLength = data[1] % 16 < size - at ? data[1] % 16 : size - at;
    ZRef<ZString> firmware = ZString::stringWithBytes(data + at, firmwareLength, kZStringEncodingASCII);
    at += firmwareLength;
    const size_t attributesLength = size - at < kZSmartSectorLength ? size - at : kZSmartSectorLength;
    const uint8_t* attributes = data + at;
    at += attributesLength;
    ZRef<ZSmart> smart =
        ZSmart::smartWithData(model.get(), firmware.get(), attributes, attributesLength, data + at, size - at);
    if (!smart)
        return 0;  // short of memory
    ZRef<ZArray> list = smart->attributes();
    for (uint64_t i = 0; i < list->count(); ++i) {
        auto* attribute = ZConformsTo<ZSmartAttribute>(list->objectAtIndexUnretained(i));
        if (!attribute || !attribute->name() || attribute->state() < kZSmartStateNoNormalized ||
            attribute->state() > kZSmartStateFailingNow)
            abort();
        if (attribute->threshold() != 0 && attribute->state() <= kZSmartStateNoThreshold)
            abort();
    }
    ZRef<ZMutableArray> names = smart->failingPrefailAttributeNames();
    if (names && names->count() > list->count())
        abort();
    return 0;
}
