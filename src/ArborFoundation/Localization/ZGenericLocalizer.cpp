#include "ArborFoundation/Localization/ZGenericLocalizer.h"

#include <new>
#include <utility>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Localization/ZLocalizedStringsLoader.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Streams/ZDataInputStream.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZGenericLocalizer);
Z_REGISTER_CLASS(ZGenericLocalizer, &ZGenericLocalizer::create);

namespace {
constexpr const char kTag[] = "GenericLocalizer";
}  // namespace

ZRef<ZObject> ZGenericLocalizer::create() {
    ZRef<ZMutableDictionary> translations = ZMutableDictionary::dictionary();
    if (!translations)
        return nullptr;
    return ZRef<ZObject>(new ZGenericLocalizer(std::move(translations)));
}

ZRef<ZGenericLocalizer> ZGenericLocalizer::sharedLocalizer() { return ZSharedInstance<ZGenericLocalizer>(); }

ZGenericLocalizer::ZGenericLocalizer(ZRef<ZMutableDictionary> translations)
    : m_translations(std::move(translations)) {}

ZGenericLocalizer::~ZGenericLocalizer() = default;

void* ZGenericLocalizer::conformsTo(ZClassName name) {
    return ZConformsToChain<ZGenericLocalizer, ZObject>(this, name);
}

ZResult ZGenericLocalizer::loadFromData(ZData* data) {
    if (!data)
        return kZErrFail;
    // The table is parsed into a dictionary of its own and merged under the
    // lock afterwards, so lookups never see a dictionary being filled.
    ZResult result = kZErrFail;
    ZRef<ZMutableDictionary> pairs = ZMutableDictionary::dictionary();
    ZRef<ZDataInputStream> stream = ZDataInputStream::streamWithData(data);
    ZRef<ZLocalizedStringsLoader> loader = stream ? ZLocalizedStringsLoader::loaderWithStream(stream.get()) : nullptr;
    if (pairs && loader) {
        result = ZCheckResult(loader->load(pairs.get()));
        // Pairs read before an error are kept as well.
        std::lock_guard<std::mutex> guard(m_lock);
        if (ZCheckResult(m_translations->addEntriesFromDictionary(pairs.get())).failed())
            result = kZErrFail;
    }
    if (result == kZOK)
        ZLog(kTag, this, kZLogDebug, "localization loaded.");
    else
        ZLog(kTag, this, kZLogDebug, "FAIL: localization not loaded.");
    return result;
}

ZRef<ZString> ZGenericLocalizer::localizedString(const ZString* key) {
    if (!key)
        return nullptr;
    ZRef<ZString> value;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        value = m_translations->stringForKey(key);  // null also for a value that is not a string
    }
    if (value)
        return value;
    const char* utf8 = key->UTF8String();
    ZLog(kTag, this, kZLogDebug, "TRANSLATION NOT FOUND: %s", utf8 ? utf8 : "");
    // Strings are immutable through ZString, so handing the caller's key back
    // retained is safe.
    return ZRef<ZString>(const_cast<ZString*>(key));
}

ZRef<ZString> ZLocalizedString(const char* key, const char* comment) {
    (void)comment;  // a note for translators only
    if (!key)
        return nullptr;
    ZRef<ZString> text = ZString::stringWithUTF8String(key);
    if (!text)
        return nullptr;
    ZRef<ZGenericLocalizer> localizer = ZGenericLocalizer::sharedLocalizer();
    if (!localizer)
        return text;
    return localizer->localizedString(text.get());
}
