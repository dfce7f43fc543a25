// ZRegexCache: compiled expressions kept by pattern, so that a pattern used
// again is compiled once. One process-wide instance, kept by the class
// registry until it shuts down. Entries are never evicted: it is meant for
// the program's own patterns, not for text that arrives from outside.
//
// Any thread: one lock guards the dictionary.
#pragma once

#include <mutex>

#include "ArborFoundation/Core/ZObject.h"

class ZError;
class ZMutableDictionary;
class ZRegex;
class ZString;

class ZRegexCache : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The compiled expression of the pattern (options 0), retained: the
    // cached one when there is one, else a new one, compiled and stored.
    // Null when the pattern does not compile (error then gets the ZError);
    // nothing is stored then. After the registry has shut down the pattern
    // is compiled without caching.
    static ZRef<ZRegex> regexWithPattern(const ZString* pattern, ZRef<ZError>* error);
    // The registry's creator: a new, empty cache with count 0.
    static ZRef<ZObject> create();

    // The number of cached patterns.
    uint64_t count();

    void* conformsTo(ZClassName name) override;

protected:
    ZRegexCache();
    ~ZRegexCache() override;

private:
    ZRef<ZRegex> lookUpOrCompile(const ZString* pattern, ZRef<ZError>* error);

    std::mutex m_lock;                          // guards m_regexes
    ZRef<ZMutableDictionary> m_regexes;         // pattern string -> ZRegex
};
