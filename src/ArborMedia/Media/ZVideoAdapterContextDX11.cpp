#include "ArborMedia/Media/ZVideoAdapterContextDX11.h"

Z_DEFINE_CLASS_NAME(ZVideoAdapterContextDX11);
const char ZVideoAdapterContextDX11::Context::kClassName[] = "ZVideoAdapterContext";

ZVideoAdapterContextDX11::ZVideoAdapterContextDX11(ZObject* device, ZObject* context)
    : m_device(device), m_context(context) {}

ZVideoAdapterContextDX11::~ZVideoAdapterContextDX11() = default;

ZRef<ZVideoAdapterContextDX11> ZVideoAdapterContextDX11::init(ZObject* device, ZObject* context) {
    return ZRef<ZVideoAdapterContextDX11>(new ZVideoAdapterContextDX11(device, context));
}

void* ZVideoAdapterContextDX11::conformsTo(ZClassName name) {
    if (name == Context::kClassName)
        return this;
    return ZConformsToChain<ZVideoAdapterContextDX11, ZObject>(this, name);
}
