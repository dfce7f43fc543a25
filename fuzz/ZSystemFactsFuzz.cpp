// Feeds arbitrary bytes to the readers of machine facts: as a /proc/cpuinfo
// text, and as a one-value file of /sys. Nothing may crash, hang or leak; a
// value that comes out is clean UTF-8 without surrounding white space, and
// every processor row counts at least one core.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Device/ZSystemFactFile.h"
#include "Platform/WMI/ZWbemAccessor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    if (ZRef<ZString> value = ZSystemFactFile::valueFromText(text)) {
        const char* utf8 = value->UTF8String();
        if (!utf8 || !*utf8 || !ZSystemFactFile::isCleanUTF8(utf8))
            abort();
        const std::string out = utf8;
        const char first = out.front(), last = out.back();
        if (first == ' ' || first == '\t' || first == '\r' || first == '\n' || last == ' ' || last == '\t' ||
            last == '\r' || last == '\n')
            abort();
    }

    ZRef<ZArray> rows = ZWbemAccessor::processorRows(text);
    for (uint64_t i = 0; rows && i < rows->count(); ++i) {
        auto* row = ZConformsTo<ZDictionary>(rows->objectAtIndexUnretained(i));
        ZRef<ZNumber> cores = row ? row->numberForKey(ZString::constant("NumberOfCores").get()) : nullptr;
        if (!cores || cores->intValue() < 1)
            abort();
    }
    return 0;
}
