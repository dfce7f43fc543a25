// Loads arbitrary bytes as a strings table; nothing may crash, hang or leak,
// and a table that loads stores only string pairs.
#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Localization/ZLocalizedStringsLoader.h"
#include "ArborFoundation/Logging/ZLogger.h"
#include "ArborFoundation/Streams/ZDataInputStream.h"
#include "ArborFoundation/Text/ZString.h"

namespace {
void discard(void*, const char*, size_t) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZLogger::shared()->setDebugOutput(nullptr), true);
    (void)quiet;
    ZRef<ZDataInputStream> stream = ZDataInputStream::streamWithBytes(data, size);
    ZRef<ZLocalizedStringsLoader> loader = ZLocalizedStringsLoader::loaderWithStream(stream.get());
    ZRef<ZMutableDictionary> pairs = ZMutableDictionary::dictionary();
    if (!loader || !pairs)
        return 0;
    ZResult result = loader->load(pairs.get());
    if (result.ok() != (loader->state() == ZLocalizedStringsLoader::kStateFinished))
        __builtin_trap();
    ZDictionaryIterator it(pairs.get(), /*keys=*/true);
    ZRef<ZObject> value;
    while (ZRef<ZObject> key = it.nextPair(value)) {
        if (!ZConformsTo<ZString>(key) || !ZConformsTo<ZString>(value))
            __builtin_trap();
    }
    return 0;
}
