#include "ArborFoundation/Text/ZStringCache.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <vector>

#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZUnicode.h"

struct ZStringCache::Table {
    std::mutex lock;  // guards addresses and strings
    // Literal addresses in increasing order, and at the same index the string
    // made for each. The table is never destroyed, so the cache's reference
    // to every string lasts for the life of the process.
    std::vector<const char*> addresses;
    std::vector<ZRef<ZString>> strings;
};

ZStringCache::ZStringCache() : m_table(new Table) {}

ZStringCache& ZStringCache::shared() {
    // Made once under the runtime's guard for function statics; never
    // destroyed, so strings handed out stay valid through static teardown.
    static ZStringCache* s_cache = new ZStringCache;
    return *s_cache;
}

namespace {

ZRef<ZString> makeLiteralString(const char* literal) {
    size_t n = strlen(literal);
    // Check first so that a bad literal does not print the decoder's failure.
    if (ZUTF8LengthInUTF16(literal, n) >= 0) {
        if (ZRef<ZString> s = ZString::stringWithBytes(literal, n, kZStringEncodingUTF8))
            return s;
    }
    std::vector<ZChar> units(n);
    for (size_t i = 0; i < n; ++i)
        units[i] = static_cast<uint8_t>(literal[i]);
    return ZString::stringWithCharacters(units.data(), n);
}

}  // namespace

ZRef<ZString> ZStringCache::lookup(const char* literal) {
    if (!literal)
        return ZString::string();
    Table& t = *m_table;
    std::lock_guard<std::mutex> guard(t.lock);
    // std::less gives a total order on unrelated pointers.
    auto it = std::lower_bound(t.addresses.begin(), t.addresses.end(), literal, std::less<const char*>());
    size_t index = static_cast<size_t>(it - t.addresses.begin());
    if (it != t.addresses.end() && *it == literal)
        return t.strings[index];
    ZRef<ZString> s = makeLiteralString(literal);
    if (!s)
        return nullptr;  // memory is short; nothing is cached
    t.addresses.insert(it, literal);
    t.strings.insert(t.strings.begin() + static_cast<std::ptrdiff_t>(index), s);
    return s;
}

uint64_t ZStringCache::count() {
    std::lock_guard<std::mutex> guard(m_table->lock);
    return m_table->addresses.size();
}

bool ZStringCache::isSorted() {
    std::lock_guard<std::mutex> guard(m_table->lock);
    const auto& a = m_table->addresses;
    for (size_t i = 1; i < a.size(); ++i)
        if (!std::less<const char*>()(a[i - 1], a[i]))
            return false;
    return true;
}
