#include "Platform/Locale/ZLocalePosix.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZLocalePosix);
Z_REGISTER_IMPLEMENTATION(ZLocalePosix, ZLocale, &ZLocalePosix::create, 1);

namespace {
// The value of a variable that is set and not empty, else null.
const char* environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

bool isASCIIAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void addTag(ZMutableArray& languages, const std::string& localeName) {
    ZRef<ZString> tag = ZLocalePosix::languageTagFromLocaleName(localeName.c_str());
    if (tag && !languages.containsObject(tag.get()))
        (void)languages.addObject(tag.get());  // fails only when memory is short
}
}  // namespace

ZRef<ZObject> ZLocalePosix::create() { return ZRef<ZObject>(new ZLocalePosix()); }

ZRef<ZString> ZLocalePosix::languageTagFromLocaleName(const char* localeName) {
    if (!localeName)
        return nullptr;
    // language[_territory][.codeset][@modifier]: the codeset and modifier are
    // not part of the tag.
    std::string name(localeName, std::strcspn(localeName, ".@"));
    if (name.empty() || name == "C" || name == "POSIX")
        return nullptr;
    for (char& c : name) {
        if (c == '_')
            c = '-';
        else if (!isASCIIAlphanumeric(c) && c != '-')
            return nullptr;
    }
    if (name.front() == '-' || name.back() == '-')
        return nullptr;
    return ZString::stringWithUTF8String(name.c_str());
}

ZRef<ZArray> ZLocalePosix::preferredUILanguages() {
    ZRef<ZMutableArray> languages = ZMutableArray::array();
    if (!languages)
        return nullptr;
    const char* messagesLocale = environmentValue("LC_ALL");
    if (!messagesLocale)
        messagesLocale = environmentValue("LC_MESSAGES");
    if (!messagesLocale)
        messagesLocale = environmentValue("LANG");
    // LANGUAGE is ignored under the "C" locale, as gettext does.
    ZRef<ZString> messagesTag = languageTagFromLocaleName(messagesLocale);
    const char* list = environmentValue("LANGUAGE");
    if (list && messagesTag) {
        const char* p = list;
        while (*p) {
            const size_t length = std::strcspn(p, ":");
            addTag(*languages, std::string(p, length));
            p += length;
            if (*p == ':')
                ++p;
        }
    }
    if (messagesTag && !languages->containsObject(messagesTag.get()))
        (void)languages->addObject(messagesTag.get());  // fails only when memory is short
    return languages;
}

void* ZLocalePosix::conformsTo(ZClassName name) { return ZConformsToChain<ZLocalePosix, ZLocale>(this, name); }

ZRef<ZString> ZLocalePosix::preferredUILanguage() const {
    ZRef<ZArray> languages = preferredUILanguages();
    if (!languages || languages->count() == 0)
        return nullptr;
    ZLog("Locale", this, kZLogDebug, "preferred UI languages: %N.", static_cast<ZObject*>(languages.get()));
    return ZRef<ZString>(ZConformsTo<ZString>(languages->objectAtIndexUnretained(0)));
}
