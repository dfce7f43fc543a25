// Feeds arbitrary bytes to the INI property-list reader. Nothing may crash,
// hang or leak; whatever the reader accepts must write back and read again
// as the same entries, except those the writer refuses because a lone "\r"
// sits in their key or value (it would end a line on the way back).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLogger.h"
#include "ArborFoundation/PropertyList/ZPropertyListINI.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

void discard(void*, const char*, size_t) {}

bool holdsCarriageReturn(const ZObject* object) {
    const ZString* string = ZConformsTo<ZString>(const_cast<ZObject*>(object));
    if (!string)
        return false;
    const ZChar* units = string->characters();
    for (uint64_t i = 0, n = string->length(); i < n; ++i) {
        if (units[i] == u'\r')
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0),
                         ZLogger::shared()->setDebugOutput(nullptr), ZLogger::shared()->setMemoryOutputCapacity(0),
                         true);
    (void)quiet;
    ZRef<ZData> input = ZData::dataWithBytes(data, size);
    ZPropertyListINIError error;
    ZRef<ZMutableDictionary> read = ZPropertyListINI::propertyListWithData(input.get(), &error);
    if (!read) {
        if (error.line == 0 || (error.line > 0 && !error.text))
            abort();
        return 0;
    }
    ZRef<ZString> header = ZString::stringWithUTF8String("round trip");
    ZRef<ZData> written = ZPropertyListINI::dataWithPropertyList(read.get(), nullptr, header.get(), nullptr, false);
    if (!written)
        abort();
    ZRef<ZMutableDictionary> back = ZPropertyListINI::propertyListWithData(written.get(), nullptr);
    if (!back)
        abort();
    uint64_t refused = 0;
    ZDictionaryIterator entries(read.get(), /*keys=*/true);
    ZRef<ZObject> value;
    while (ZRef<ZObject> key = entries.nextPair(value)) {
        if (holdsCarriageReturn(key.get()) || holdsCarriageReturn(value.get())) {
            ++refused;
            if (back->objectForKey(key.get()))
                abort();
            continue;
        }
        if (!ZObjectsEqual(back->objectForKey(key.get()).get(), value.get()))
            abort();
    }
    if (back->count() + refused != read->count())
        abort();
    return 0;
}
