// ZVideoAdapterContextDX11: hands a capture source's GPU device and its
// immediate context to a GPU encoder (MVideoAdapter). Answers to
// "ZVideoAdapterContext".
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZVideoAdapterContextDX11 : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The interface name encoders ask for.
    struct Context {
        Z_DECLARE_CLASS_NAME();
    };

    // Holds both (retained); either may be null.
    static ZRef<ZVideoAdapterContextDX11> init(ZObject* device, ZObject* context);

    // Borrowed: no new reference.
    ZObject* device() const { return m_device.get(); }
    ZObject* context() const { return m_context.get(); }

    void* conformsTo(ZClassName name) override;

protected:
    ZVideoAdapterContextDX11(ZObject* device, ZObject* context);
    ~ZVideoAdapterContextDX11() override;

private:
    ZRef<ZObject> m_device;
    ZRef<ZObject> m_context;
};
