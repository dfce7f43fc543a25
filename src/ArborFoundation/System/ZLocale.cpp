#include "ArborFoundation/System/ZLocale.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZLocale);

ZRef<ZLocale> ZLocale::create() { return ZCreateInstance<ZLocale>(); }

ZRef<ZString> ZLocale::preferredLanguage() {
    ZRef<ZLocale> locale = create();
    return locale ? locale->preferredLanguageCode() : nullptr;
}

void* ZLocale::conformsTo(ZClassName name) { return ZConformsToChain<ZLocale, ZObject>(this, name); }

ZRef<ZString> ZLocale::preferredLanguageCode() const {
    ZRef<ZString> language = preferredUILanguage();
    if (language) {
        ZRef<ZArray> parts = language->componentsSeparatedByString(ZString::constant("-").get());
        const ZString* first =
            parts && parts->count() > 0 ? ZConformsTo<ZString>(parts->objectAtIndexUnretained(0)) : nullptr;
        if (first && first->length() > 0)
            return first->lowercaseString();
    }
    return ZString::stringWithUTF8String("en");
}
