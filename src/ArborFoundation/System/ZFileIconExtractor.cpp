#include "ArborFoundation/System/ZFileIconExtractor.h"

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZFileIconExtractor);

ZRef<ZFileIconExtractor> ZFileIconExtractor::create() { return ZCreateInstance<ZFileIconExtractor>(); }

void* ZFileIconExtractor::conformsTo(ZClassName name) {
    return ZConformsToChain<ZFileIconExtractor, ZObject>(this, name);
}

void ZFileIconExtractor::setIconSize(int32_t, int32_t, int32_t) {}

ZRef<ZData> ZFileIconExtractor::iconForApplication(const ZString* programPath) {
    return iconForPath(nullptr, programPath);
}

ZRef<ZData> ZFileIconExtractor::iconForApplicationWithIndex(const ZString* programPath, bool* isAlreadyKnown,
                                                            uint32_t* index) {
    ZRef<ZData> image = iconForApplication(programPath);
    if (!image)
        return nullptr;
    std::string bytes(static_cast<const char*>(image->bytes()), image->length());
    std::lock_guard<std::mutex> guard(m_lock);
    auto [entry, isNew] = m_numbers.try_emplace(std::move(bytes), m_nextNumber);
    if (isNew)
        ++m_nextNumber;
    if (isAlreadyKnown)
        *isAlreadyKnown = !isNew;
    if (index)
        *index = entry->second;
    return image;
}
