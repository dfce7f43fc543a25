#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterJob.h"

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Identifiers/ZGUID.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterJobAttributes.h"

Z_DEFINE_CLASS_NAME(TLVirtualPrinterJob);

ZRef<TLVirtualPrinterJob> TLVirtualPrinterJob::create(ZDictionary* formats,
                                                      TLVirtualPrinterJobAttributes* attributes, ZGUID* guid,
                                                      uint32_t jobId) {
    ZRef<TLVirtualPrinterJob> job(new (std::nothrow) TLVirtualPrinterJob());
    if (!job)
        return nullptr;
    job->m_formats.reset(formats);
    job->m_attributes.reset(attributes);
    job->m_guid.reset(guid);
    job->m_jobId = jobId;
    return job;
}

TLVirtualPrinterJob::~TLVirtualPrinterJob() = default;

void* TLVirtualPrinterJob::conformsTo(ZClassName name) {
    return ZConformsToChain<TLVirtualPrinterJob, ZObject>(this, name);
}

ZRef<ZData> TLVirtualPrinterJob::renditionNamed(const char* name) const {
    ZRef<ZString> key = ZString::stringWithUTF8String(name);
    if (!m_formats || !key)
        return nullptr;
    return m_formats->objectForKeyOfClass<ZData>(key.get());
}
