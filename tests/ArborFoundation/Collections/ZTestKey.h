// ZTestKey: a test object with a chosen hash, equal to another ZTestKey with
// the same id, whose description is its name. Lets hash-table tests place keys
// in chosen buckets and record when keys are destroyed.
#pragma once

#include <cstdint>
#include <string>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Text/ZString.h"

class ZTestKey : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZTestKey> make(uint64_t hash, int id, std::string name = {}, std::string* log = nullptr) {
        return ZRef<ZTestKey>(new ZTestKey(hash, id, std::move(name), log));
    }
    // A key whose id is its hash.
    static ZRef<ZTestKey> withHash(uint64_t hash) { return make(hash, static_cast<int>(hash), std::to_string(hash)); }

    uint64_t hash() const override { return m_hash; }
    bool isEqual(const ZObject* other) const override {
        const ZTestKey* key = other ? ZConformsTo<ZTestKey>(const_cast<ZObject*>(other)) : nullptr;
        return key && key->m_id == m_id;
    }
    ZRef<ZString> description() const override { return ZString::stringWithUTF8String(m_name.c_str()); }
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZTestKey*>(this);
        return ZObject::conformsTo(name);
    }
    const std::string& name() const { return m_name; }

protected:
    ~ZTestKey() override {
        if (m_log)
            *m_log += "~" + m_name + " ";
    }

private:
    ZTestKey(uint64_t hash, int id, std::string name, std::string* log)
        : m_hash(hash), m_id(id), m_name(std::move(name)), m_log(log) {}

    uint64_t m_hash;
    int m_id;
    std::string m_name;
    std::string* m_log;
};

// The class name constant, defined once per test program.
inline const char ZTestKey::kClassName[] = "ZTestKey";
