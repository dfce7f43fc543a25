#include "ArborFoundation/Regex/ZRegexCache.h"

#include <new>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Errors/ZError.h"
#include "ArborFoundation/Regex/ZRegex.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZRegexCache);
Z_REGISTER_CLASS(ZRegexCache, &ZRegexCache::create);

ZRegexCache::ZRegexCache() : m_regexes(ZMutableDictionary::dictionary()) {}

ZRegexCache::~ZRegexCache() = default;

ZRef<ZObject> ZRegexCache::create() { return ZRef<ZObject>(new ZRegexCache); }

ZRef<ZRegex> ZRegexCache::regexWithPattern(const ZString* pattern, ZRef<ZError>* error) {
    if (ZRef<ZRegexCache> cache = ZSharedInstance<ZRegexCache>())
        return cache->lookUpOrCompile(pattern, error);
    ZRef<ZRegex> regex = ZRegex::regex();
    if (regex->compile(pattern, error, 0).failed())
        return nullptr;
    return regex;
}

ZRef<ZRegex> ZRegexCache::lookUpOrCompile(const ZString* pattern, ZRef<ZError>* error) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (pattern && m_regexes) {
        ZRef<ZObject> cached = m_regexes->objectForKey(pattern);
        if (ZRegex* regex = ZConformsTo<ZRegex>(cached))
            return ZRef<ZRegex>(regex);
    }
    ZRef<ZRegex> regex = ZRegex::regex();
    if (regex->compile(pattern, error, 0).failed())
        return nullptr;
    if (m_regexes) {
        // The key is an immutable copy: a mutable pattern changed later must
        // not change the key under the table.
        ZRef<ZString> key = ZString::stringWithCharacters(pattern->characters(), pattern->length());
        if (key)
            // An entry missing from the cache is compiled again.
            (void)m_regexes->setOrRemoveObjectForKey(regex.get(), key.get());
    }
    return regex;
}

uint64_t ZRegexCache::count() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_regexes ? m_regexes->count() : 0;
}

void* ZRegexCache::conformsTo(ZClassName name) { return ZConformsToChain<ZRegexCache, ZObject>(this, name); }
