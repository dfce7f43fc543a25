// ZAMDHelper: how large a frame, in 16 x 16 macroblocks, the AMD hardware
// encoder takes: creates an AMF context and H.264 encoder component in low-
// latency use and reads the largest input width and height. The probe runs
// in creation; 0 when unknown. The context and component live until the
// probe is released.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZAMDLibrary;

class ZAMDHelper : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Over the shared library, or the one given.
    static ZRef<ZAMDHelper> create(ZAMDLibrary* library = nullptr);
    void* conformsTo(ZClassName name) override;

    int64_t macroblocks() const { return m_macroblocks; }

protected:
    ZAMDHelper() = default;
    ~ZAMDHelper() override;

private:
    void probe();
    ZRef<ZAMDLibrary> m_library;
    void* m_context = nullptr;    // the runtime's context, or null
    void* m_component = nullptr;  // the encoder component, or null
    int64_t m_macroblocks = 0;
};
