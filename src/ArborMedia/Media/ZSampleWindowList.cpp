#include "ArborMedia/Media/ZSampleWindowList.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborMedia/Media/ZSampleWindowInfo.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"

Z_DEFINE_CLASS_NAME(ZSampleWindowList);

ZSampleWindowList::ZSampleWindowList() = default;

ZSampleWindowList::~ZSampleWindowList() = default;

ZRef<ZSampleWindowList> ZSampleWindowList::init() {
    ZRef<ZSampleWindowList> list(new ZSampleWindowList());
    list->m_windows = ZMutableArray::array();
    return list->m_windows ? list : nullptr;
}

ZRef<ZSampleWindowList> ZSampleWindowList::initWithArray(const ZArray* windows) {
    ZRef<ZSampleWindowList> list(new ZSampleWindowList());
    list->m_windows = windows ? ZMutableArray::arrayWithArray(windows) : ZMutableArray::array();
    return list->m_windows ? list : nullptr;
}

void* ZSampleWindowList::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSampleWindowList, ZObject, MDataCoding>(this, name);
}

ZResult ZSampleWindowList::encodeWithCoder(MDataEncoder& encoder) {
    // An empty list has nothing to say and is refused.
    ZResult result = kZErrFail;
    const uint64_t count = m_windows ? m_windows->count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        ZSampleWindowInfo* info = ZConformsTo<ZSampleWindowInfo>(m_windows->objectAtIndexUnretained(i));
        if (!info)
            return kZErrFail;
        ZRef<MDataEncoder> nested;
        Z_RETURN_IF_FAILED(encoder.nestedEncoder(nested));
        Z_RETURN_IF_FAILED(info->encodeWithCoder(*nested));
        result = encoder.encodeNested(nested.get(), 0);
        if (result.failed())
            return result;
    }
    return result;
}

ZResult ZSampleWindowList::decodeWithCoder(MDataDecoder& decoder) {
    const uint64_t count = decoder.occurrenceCount(0);
    if (count == 0)
        return kZErrFail;
    ZRef<ZMutableArray> windows = ZMutableArray::array();
    if (!windows)
        return kZErrFail;
    for (uint64_t i = 0; i < count; ++i) {
        ZRef<MDataDecoder> nested;
        Z_RETURN_IF_FAILED(decoder.decodeNested(nested, 0, static_cast<int64_t>(i)));
        ZRef<ZSampleWindowInfo> info = ZSampleWindowInfo::init();
        Z_RETURN_IF_FAILED(info->decodeWithCoder(*nested));
        Z_RETURN_IF_FAILED(windows->addObject(info.get()));
    }
    m_windows = std::move(windows);
    return kZOK;
}
