// TLVirtualPrinterJob: one job received from the print system: its
// renditions by name ("XPS", "PDF", "PS": ZData), the job id, the job's GUID
// and its attributes.
//
// Built whole by the job intake before it is handed out and never changed
// afterwards: any thread may read it.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class TLVirtualPrinterJobAttributes;
class ZData;
class ZDictionary;
class ZGUID;

class TLVirtualPrinterJob : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Null only when memory is short. formats and attributes are kept.
    static ZRef<TLVirtualPrinterJob> create(ZDictionary* formats, TLVirtualPrinterJobAttributes* attributes,
                                            ZGUID* guid, uint32_t jobId);
    void* conformsTo(ZClassName name) override;

    ZDictionary* formats() const { return m_formats.get(); }
    // The rendition stored under the name ("PDF", ...), or null.
    ZRef<ZData> renditionNamed(const char* name) const;
    TLVirtualPrinterJobAttributes* attributes() const { return m_attributes.get(); }
    ZGUID* guid() const { return m_guid.get(); }
    uint32_t jobId() const { return m_jobId; }

protected:
    TLVirtualPrinterJob() = default;
    ~TLVirtualPrinterJob() override;

private:
    ZRef<ZDictionary> m_formats;
    ZRef<TLVirtualPrinterJobAttributes> m_attributes;
    ZRef<ZGUID> m_guid;
    uint32_t m_jobId = 0;
};
