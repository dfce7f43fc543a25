#include "Engine/TLP/Sound/TLPSplitterAudioIn.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "Engine/TLP/Sound/TLPAudioInSplitter.h"

Z_DEFINE_CLASS_NAME(TLPSplitterAudioIn);

ZRef<TLPSplitterAudioIn> TLPSplitterAudioIn::create(TLPAudioInSplitter* splitter, ZMediaType* sharedType) {
    ZRef<TLPSplitterAudioIn> consumer(new TLPSplitterAudioIn);
    consumer->m_splitter.reset(splitter);
    consumer->m_sharedType.reset(sharedType);
    return consumer;
}

TLPSplitterAudioIn::~TLPSplitterAudioIn() {
    if (m_splitter)
        m_splitter->removeAudioIn(this);
}

void* TLPSplitterAudioIn::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPSplitterAudioIn, ZAudioIn>(this, name);
}

ZResult TLPSplitterAudioIn::setDevice(ZAudioDevice*) { return kZErrNotImplemented; }

ZRef<ZArray> TLPSplitterAudioIn::outputTypes() { return ZArray::arrayWithObject(m_sharedType.get()); }

ZResult TLPSplitterAudioIn::setOutputType(ZMediaType*) { return kZOK; }

ZResult TLPSplitterAudioIn::setPlayState(int32_t state) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_playState = state;
    return kZOK;
}

int32_t TLPSplitterAudioIn::playState() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_playState;
}
