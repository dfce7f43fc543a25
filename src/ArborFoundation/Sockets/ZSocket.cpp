#include "ArborFoundation/Sockets/ZSocket.h"

#include <unistd.h>

Z_DEFINE_CLASS_NAME(ZSocket);

ZRef<ZSocket> ZSocket::socketWithDescriptor(int descriptor) {
    if (descriptor < 0)
        return nullptr;
    return ZRef<ZSocket>(new ZSocket(descriptor));
}

ZSocket::~ZSocket() {
    close();
}

void* ZSocket::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZSocket*>(this);
    if (void* p = ZObject::conformsTo(name))
        return p;
    if (name == MRunLoopSourceNative::kClassName)
        return static_cast<MRunLoopSourceNative*>(this);
    if (name == MRunLoopSource::kClassName)
        return static_cast<MRunLoopSource*>(this);
    return nullptr;
}

ZNativeHandle ZSocket::nativeHandle() {
    return m_descriptor.load(std::memory_order_acquire);
}

void ZSocket::close() {
    int descriptor = m_descriptor.exchange(kZNoNativeHandle, std::memory_order_acq_rel);
    if (descriptor >= 0)
        ::close(descriptor);
}
