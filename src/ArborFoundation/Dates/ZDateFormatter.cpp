#include "ArborFoundation/Dates/ZDateFormatter.h"

#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZDateFormatter);

ZRef<ZDateFormatter> ZDateFormatter::dateFormatter() { return ZCreateInstance<ZDateFormatter>(); }

ZRef<ZDateFormatter> ZDateFormatter::dateFormatterWithFormat(const ZString* picture) {
    ZRef<ZDateFormatter> formatter = dateFormatter();
    if (formatter)
        formatter->setDateFormat(picture);
    return formatter;
}

void* ZDateFormatter::conformsTo(ZClassName name) { return ZConformsToChain<ZDateFormatter, ZObject>(this, name); }

ZRef<ZDate> ZDateFormatter::dateFromString(const ZString* text) { return nullptr; }
