// ZNull: the shared placeholder that stands for "no value" inside collections.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

// One instance per process, kept by the class registry as a shared instance.
// Any thread.
class ZNull : public ZObject {
    Z_DECLARE_CLASS();

    // The shared instance, retained; null once the registry has shut down.
    static ZRef<ZNull> null();
    // The registry's creator: a new instance with count 0.
    static ZRef<ZObject> create();

    // Identity.
    bool isEqual(const ZObject* other) const override;
    // Always 0.
    uint64_t hash() const override;
    void* conformsTo(ZClassName name) override;

protected:
    ZNull() = default;
    ~ZNull() override = default;
};
