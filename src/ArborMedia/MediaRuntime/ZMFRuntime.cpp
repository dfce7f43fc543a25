#include "ArborMedia/MediaRuntime/ZMFRuntime.h"

#include <algorithm>

Z_DEFINE_CLASS_NAME(ZMFRuntime);

ZRef<ZMFRuntime> ZMFRuntime::create() { return ZRef<ZMFRuntime>(new ZMFRuntime()); }

void* ZMFRuntime::conformsTo(ZClassName name) { return ZConformsToChain<ZMFRuntime, ZObject>(this, name); }

void ZMFRuntime::addTransform(const ZMFGuid& category, const ZMFGuid& inputSubtype, const ZMFGuid& outputSubtype,
                              ZMFActivate* activate, ZObject* keepAlive) {
    if (!activate)
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    m_entries.push_back(Entry{category, inputSubtype, outputSubtype, ZRef<ZMFActivate>(activate),
                              ZRef<ZObject>(keepAlive)});
}

ZMFStatus ZMFRuntime::startup(uint32_t, uint32_t) {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_startCount;
    return kZMFOK;
}

ZMFStatus ZMFRuntime::shutdown() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_startCount <= 0)
        return kZMFFail;
    --m_startCount;
    return kZMFOK;
}

int32_t ZMFRuntime::startCount() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_startCount;
}

ZMFStatus ZMFRuntime::enumTransforms(const ZMFGuid& category, uint32_t flags, const ZMFGuid& inputSubtype,
                                     const ZMFGuid& outputSubtype, std::vector<ZRef<ZMFActivate>>& out) {
    constexpr uint32_t kKinds = kZMFEnumSync | kZMFEnumAsync | kZMFEnumHardware;
    std::vector<ZRef<ZMFActivate>> found;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const Entry& e : m_entries) {
            if (e.category != category)
                continue;
            if (!inputSubtype.isZero() && e.inputSubtype != inputSubtype)
                continue;
            if (!outputSubtype.isZero() && e.outputSubtype != outputSubtype)
                continue;
            uint32_t entryFlags = 0;
            if (ZMFFailed(e.activate->getUINT32(kZMFTransformFlagsKey, &entryFlags)))
                entryFlags = kZMFEnumSync;
            if ((flags & kKinds) != 0 && (entryFlags & flags & kKinds) == 0)
                continue;
            found.push_back(e.activate);
        }
    }
    if (flags & kZMFEnumSortAndFilter) {
        std::stable_partition(found.begin(), found.end(), [](const ZRef<ZMFActivate>& a) {
            uint32_t f = 0;
            return ZMFFailed(a->getUINT32(kZMFTransformFlagsKey, &f)) ? false : (f & kZMFEnumHardware) != 0;
        });
    }
    out = std::move(found);
    return kZMFOK;
}

ZMFStatus ZMFRuntime::createInstance(const ZMFGuid& clsid, ZRef<ZMFTransform>& out) {
    ZRef<ZMFActivate> activate;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const Entry& e : m_entries) {
            ZMFGuid id;
            if (!ZMFFailed(e.activate->getGUID(kZMFTransformClsidKey, &id)) && id == clsid) {
                activate = e.activate;
                break;
            }
        }
    }
    // The class is not registered.
    if (!activate)
        return static_cast<int32_t>(0x80040154u);
    return activate->activate(out);
}

ZMFStatus ZMFRuntime::createMemoryBuffer(uint32_t length, ZRef<ZMFMediaBuffer>& out) {
    return createAlignedMemoryBuffer(length, 0, out);
}

ZMFStatus ZMFRuntime::createAlignedMemoryBuffer(uint32_t length, uint32_t alignment, ZRef<ZMFMediaBuffer>& out) {
    ZRef<ZMFMediaBuffer> buffer = ZMFMediaBuffer::create(length, alignment);
    if (!buffer)
        return kZMFInvalidArgument;
    out = buffer;
    return kZMFOK;
}

ZMFStatus ZMFRuntime::createSample(ZRef<ZMFSample>& out) {
    out = ZMFSample::create();
    return kZMFOK;
}

ZMFStatus ZMFRuntime::createMediaType(ZRef<ZMFMediaType>& out) {
    out = ZMFAttributes::create();
    return kZMFOK;
}

ZMFStatus ZMFRuntime::frameRateToAverageTimePerFrame(uint32_t numerator, uint32_t denominator, uint64_t* out) {
    if (!out || numerator == 0)
        return kZMFInvalidArgument;
    *out = (uint64_t{10000000} * denominator + numerator / 2) / numerator;
    return kZMFOK;
}
