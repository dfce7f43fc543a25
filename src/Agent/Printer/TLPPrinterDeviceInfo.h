// TLPPrinterDeviceInfo: one printer of the viewer as its device-info message
// describes it: id, name (null when empty) and data (null when empty). Kept,
// not interpreted. Immutable after decoding: any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZData;
class ZString;

class TLPPrinterDeviceInfo : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<TLPPrinterDeviceInfo> create(uint32_t deviceId, ZString* name, ZData* data);
    void* conformsTo(ZClassName name) override;

    uint32_t deviceId() const { return m_deviceId; }
    ZString* name() const { return m_name.get(); }
    ZData* data() const { return m_data.get(); }

protected:
    TLPPrinterDeviceInfo() = default;
    ~TLPPrinterDeviceInfo() override;

private:
    uint32_t m_deviceId = 0;
    ZRef<ZString> m_name;
    ZRef<ZData> m_data;
};
