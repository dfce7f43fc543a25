#include "ArborMedia/MediaRuntime/ZMFAttributes.h"

#include <cstdio>

Z_DEFINE_CLASS_NAME(ZMFAttributes);

std::string ZMFGuidString(const ZMFGuid& g) {
    char text[40];
    snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
             g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

ZRef<ZMFAttributes> ZMFAttributes::create() { return ZRef<ZMFAttributes>(new ZMFAttributes()); }

void* ZMFAttributes::conformsTo(ZClassName name) { return ZConformsToChain<ZMFAttributes, ZObject>(this, name); }

template <typename T>
ZMFStatus ZMFAttributes::get(const ZMFGuid& key, T* out) const {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_values.find(key);
    if (it == m_values.end() || !std::holds_alternative<T>(it->second))
        return kZMFAttributeNotFound;
    if (out)
        *out = std::get<T>(it->second);
    return kZMFOK;
}

template <typename T>
ZMFStatus ZMFAttributes::set(const ZMFGuid& key, T value) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_values[key] = std::move(value);
    return kZMFOK;
}

ZMFStatus ZMFAttributes::getUINT32(const ZMFGuid& key, uint32_t* out) const { return get(key, out); }
ZMFStatus ZMFAttributes::setUINT32(const ZMFGuid& key, uint32_t value) { return set(key, value); }
ZMFStatus ZMFAttributes::getUINT64(const ZMFGuid& key, uint64_t* out) const { return get(key, out); }
ZMFStatus ZMFAttributes::setUINT64(const ZMFGuid& key, uint64_t value) { return set(key, value); }
ZMFStatus ZMFAttributes::getGUID(const ZMFGuid& key, ZMFGuid* out) const { return get(key, out); }
ZMFStatus ZMFAttributes::setGUID(const ZMFGuid& key, const ZMFGuid& value) { return set(key, value); }
ZMFStatus ZMFAttributes::getString(const ZMFGuid& key, std::u16string* out) const { return get(key, out); }
ZMFStatus ZMFAttributes::setString(const ZMFGuid& key, const std::u16string& value) { return set(key, value); }
ZMFStatus ZMFAttributes::getBlob(const ZMFGuid& key, std::vector<uint8_t>* out) const { return get(key, out); }

ZMFStatus ZMFAttributes::setBlob(const ZMFGuid& key, const uint8_t* bytes, size_t length) {
    if (!bytes && length)
        return kZMFInvalidArgument;
    return set(key, std::vector<uint8_t>(bytes, bytes + length));
}

bool ZMFAttributes::hasKey(const ZMFGuid& key) const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_values.count(key) != 0;
}

void ZMFAttributes::copyAllFrom(const ZMFAttributes& other) {
    if (&other == this)
        return;
    std::map<ZMFGuid, Value> values;
    {
        std::lock_guard<std::mutex> hold(other.m_lock);
        values = other.m_values;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_values = std::move(values);
}
