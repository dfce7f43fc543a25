// ZMFAttributes: a keyed store of typed values (32- and 64-bit integers,
// identifiers, strings, blobs) as the media runtime's media types, samples,
// transforms and activation objects carry them. A read of an absent key, or
// of a key of another kind, answers kZMFAttributeNotFound.
//
// Any thread: one lock guards the values.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborMedia/MediaRuntime/ZMFRuntimeTypes.h"

class ZMFAttributes : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZMFAttributes> create();
    void* conformsTo(ZClassName name) override;

    ZMFStatus getUINT32(const ZMFGuid& key, uint32_t* out) const;
    ZMFStatus setUINT32(const ZMFGuid& key, uint32_t value);
    ZMFStatus getUINT64(const ZMFGuid& key, uint64_t* out) const;
    ZMFStatus setUINT64(const ZMFGuid& key, uint64_t value);
    ZMFStatus getGUID(const ZMFGuid& key, ZMFGuid* out) const;
    ZMFStatus setGUID(const ZMFGuid& key, const ZMFGuid& value);
    ZMFStatus getString(const ZMFGuid& key, std::u16string* out) const;
    ZMFStatus setString(const ZMFGuid& key, const std::u16string& value);
    ZMFStatus getBlob(const ZMFGuid& key, std::vector<uint8_t>* out) const;
    ZMFStatus setBlob(const ZMFGuid& key, const uint8_t* bytes, size_t length);
    bool hasKey(const ZMFGuid& key) const;
    // Replaces this store's values with a copy of the other's.
    void copyAllFrom(const ZMFAttributes& other);

protected:
    ZMFAttributes() = default;
    ~ZMFAttributes() override = default;

private:
    using Value = std::variant<uint32_t, uint64_t, ZMFGuid, std::u16string, std::vector<uint8_t>>;
    template <typename T>
    ZMFStatus get(const ZMFGuid& key, T* out) const;
    template <typename T>
    ZMFStatus set(const ZMFGuid& key, T value);

    mutable std::mutex m_lock;          // guards m_values
    std::map<ZMFGuid, Value> m_values;
};

// A media type is a store of attributes.
using ZMFMediaType = ZMFAttributes;
