// ZMFRuntime: the in-process media runtime that stands in for the system's
// media framework. It keeps a table of transforms offered under a category
// with one input and one output subtype, enumerates them as activation
// objects, makes transforms by class id, and makes buffers, samples and
// media types. Nothing is found on this platform by itself: whoever builds
// a runtime adds the transforms it offers.
//
// Any thread: one lock guards the table and the start count.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ArborMedia/MediaRuntime/ZMFSample.h"
#include "ArborMedia/MediaRuntime/ZMFTransform.h"

class ZMFRuntime : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZMFRuntime> create();
    void* conformsTo(ZClassName name) override;

    // Offers a transform: enumerated under the category for the input and
    // output subtypes with the given flags (kZMFEnum...), and made by class
    // id. The runtime keeps keepAlive (the maker's context) as long as it
    // lives.
    void addTransform(const ZMFGuid& category, const ZMFGuid& inputSubtype, const ZMFGuid& outputSubtype,
                      ZMFActivate* activate, ZObject* keepAlive);

    ZMFStatus startup(uint32_t version, uint32_t flags);
    ZMFStatus shutdown();
    int32_t startCount() const;

    // Transforms of the category whose flags share a bit with flags' kind
    // bits (sync, async, hardware; 0 for any) and whose subtypes match
    // (a zero subtype matches any), in the order added. Hardware transforms
    // come first when kZMFEnumSortAndFilter is set.
    ZMFStatus enumTransforms(const ZMFGuid& category, uint32_t flags, const ZMFGuid& inputSubtype,
                             const ZMFGuid& outputSubtype, std::vector<ZRef<ZMFActivate>>& out);
    // The first transform added with that class id, made anew.
    ZMFStatus createInstance(const ZMFGuid& clsid, ZRef<ZMFTransform>& out);

    ZMFStatus createMemoryBuffer(uint32_t length, ZRef<ZMFMediaBuffer>& out);
    ZMFStatus createAlignedMemoryBuffer(uint32_t length, uint32_t alignment, ZRef<ZMFMediaBuffer>& out);
    ZMFStatus createSample(ZRef<ZMFSample>& out);
    ZMFStatus createMediaType(ZRef<ZMFMediaType>& out);
    // 10,000,000 × denominator / numerator, rounded to the nearest unit.
    ZMFStatus frameRateToAverageTimePerFrame(uint32_t numerator, uint32_t denominator, uint64_t* out);

protected:
    ZMFRuntime() = default;
    ~ZMFRuntime() override = default;

private:
    struct Entry {
        ZMFGuid category;
        ZMFGuid inputSubtype;
        ZMFGuid outputSubtype;
        ZRef<ZMFActivate> activate;
        ZRef<ZObject> keepAlive;
    };
    mutable std::mutex m_lock;  // guards m_entries, m_startCount
    std::vector<Entry> m_entries;
    int32_t m_startCount = 0;
};
