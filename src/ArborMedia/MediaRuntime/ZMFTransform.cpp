#include "ArborMedia/MediaRuntime/ZMFTransform.h"

Z_DEFINE_CLASS_NAME(MMFAsyncCallback);
Z_DEFINE_CLASS_NAME(ZMFTransform);
Z_DEFINE_CLASS_NAME(ZMFActivate);

ZMFTransform::ZMFTransform() : m_attributes(ZMFAttributes::create()) {}
ZMFTransform::~ZMFTransform() = default;

void* ZMFTransform::conformsTo(ZClassName name) { return ZConformsToChain<ZMFTransform, ZObject>(this, name); }

ZMFStatus ZMFTransform::inputAvailableType(uint32_t, ZRef<ZMFMediaType>&) { return kZMFNotImplemented; }
ZMFStatus ZMFTransform::outputAvailableType(uint32_t, ZRef<ZMFMediaType>&) { return kZMFNotImplemented; }
ZMFStatus ZMFTransform::setInputType(ZMFMediaType*) { return kZMFNotImplemented; }
ZMFStatus ZMFTransform::setOutputType(ZMFMediaType*) { return kZMFNotImplemented; }
ZMFStatus ZMFTransform::outputStreamInfo(ZMFOutputStreamInfo*) { return kZMFNotImplemented; }
ZMFStatus ZMFTransform::streamCount(uint32_t*, uint32_t*) { return kZMFNotImplemented; }
ZMFStatus ZMFTransform::processMessage(ZMFMessage, ZObject*) { return kZMFNotImplemented; }
ZMFStatus ZMFTransform::processInput(ZMFSample*) { return kZMFNotImplemented; }
ZMFStatus ZMFTransform::processOutput(ZMFOutputBuffer*) { return kZMFNotImplemented; }
ZMFStatus ZMFTransform::isSupported(const ZMFGuid&) { return kZMFNotImplemented; }
ZMFStatus ZMFTransform::setValue(const ZMFGuid&, const ZMFVariant&) { return kZMFNotImplemented; }
ZMFStatus ZMFTransform::value(const ZMFGuid&, ZMFVariant*) { return kZMFNotImplemented; }
bool ZMFTransform::hasEventGenerator() { return false; }
ZMFStatus ZMFTransform::beginGetEvent(MMFAsyncCallback*) { return kZMFNotImplemented; }
ZMFStatus ZMFTransform::endGetEvent(uint32_t*, ZMFStatus*) { return kZMFNotImplemented; }
ZMFStatus ZMFTransform::shutdown() { return kZMFNotImplemented; }
ZMFStatus ZMFTransform::shutdownStatus(ZMFStatus*) { return kZMFNotImplemented; }

ZRef<ZMFActivate> ZMFActivate::create(Maker maker, void* context) {
    ZRef<ZMFActivate> activate(new ZMFActivate());
    activate->m_maker = maker;
    activate->m_context = context;
    return activate;
}

void* ZMFActivate::conformsTo(ZClassName name) { return ZConformsToChain<ZMFActivate, ZMFAttributes>(this, name); }

ZMFStatus ZMFActivate::activate(ZRef<ZMFTransform>& out) {
    ZRef<ZMFTransform> made = m_maker ? m_maker(*this, m_context) : nullptr;
    if (!made)
        return kZMFFail;
    out = made;
    return kZMFOK;
}
