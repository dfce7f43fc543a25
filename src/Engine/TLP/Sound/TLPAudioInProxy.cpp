#include "Engine/TLP/Sound/TLPAudioInProxy.h"

#include "ArborFoundation/Threads/ZWaitHandle.h"
#include "ArborMedia/Audio/ZAudioIn.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSamplesBuffer.h"

Z_DEFINE_CLASS_NAME(TLPAudioInProxy);

ZRef<TLPAudioInProxy> TLPAudioInProxy::createWithEvent(ZWaitHandle* event) {
    ZRef<TLPAudioInProxy> proxy(new TLPAudioInProxy);
    proxy->m_event.reset(event);
    proxy->m_samples = ZMediaSamplesBuffer::init();
    return proxy;
}

TLPAudioInProxy::~TLPAudioInProxy() = default;

void* TLPAudioInProxy::conformsTo(ZClassName name) { return ZConformsToChain<TLPAudioInProxy, ZObject>(this, name); }

void TLPAudioInProxy::audioInDidCaptureSample(ZAudioIn*, ZMediaSample* sample) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_samples->addSample(sample);
    if (m_event)
        m_event->signal();
}

void TLPAudioInProxy::audioInDidChangeState(ZAudioIn*, int32_t code) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_status = code;
    if (m_event)
        m_event->signal();
}

ZRef<ZMediaSample> TLPAudioInProxy::takeSample(int32_t& status) {
    std::lock_guard<std::mutex> guard(m_lock);
    status = m_status;
    return m_samples->popSample();
}
