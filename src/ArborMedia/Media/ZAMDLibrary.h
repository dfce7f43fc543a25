// ZAMDLibrary: the process's AMF factory loader, a class-registry singleton
// (ZSharedInstance). Created once, it initialises the loader (SDK version
// 1.4.18.0); a failure leaves it uninitialised and is logged.
//
// Any thread: nothing changes after construction.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZAMFRuntime;

class ZAMDLibrary : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The registry's creator: this machine's runtime.
    static ZRef<ZObject> create();
    static ZRef<ZAMDLibrary> createWithRuntime(ZRef<ZAMFRuntime> runtime);
    void* conformsTo(ZClassName name) override;

    bool isInitialized() const { return m_isInitialized; }
    // The runtime when it gives a factory, else null.
    ZAMFRuntime* factory() const;

protected:
    ZAMDLibrary() = default;
    ~ZAMDLibrary() override;

private:
    ZRef<ZAMFRuntime> m_runtime;
    bool m_isInitialized = false;
};
