#include "Agent/Printer/TLPPrinterServerJob.h"

#include <algorithm>
#include <new>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(TLPPrinterServerJob);

ZRef<TLPPrinterServerJob> TLPPrinterServerJob::create(ZData* data, ZString* label, ZString* format) {
    ZRef<TLPPrinterServerJob> job(new (std::nothrow) TLPPrinterServerJob());
    if (!job)
        return nullptr;
    job->m_data.reset(data);
    job->m_label.reset(label);
    job->m_format.reset(format);
    return job;
}

TLPPrinterServerJob::~TLPPrinterServerJob() = default;

void* TLPPrinterServerJob::conformsTo(ZClassName name) { return ZConformsToChain<TLPPrinterServerJob, ZObject>(this, name); }

TLPPrinterServerJob::State TLPPrinterServerJob::state() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_state;
}

void TLPPrinterServerJob::setState(State state) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_state = state;
}

uint32_t TLPPrinterServerJob::pendingMessageNumber() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pendingMessageNumber;
}

void TLPPrinterServerJob::setPendingMessageNumber(uint32_t number) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pendingMessageNumber = number;
}

int32_t TLPPrinterServerJob::jobId() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_jobId;
}

void TLPPrinterServerJob::setJobId(int32_t jobId) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_jobId = jobId;
}

ZRef<ZString> TLPPrinterServerJob::label() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_label;
}

ZRef<ZString> TLPPrinterServerJob::format() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_format;
}

bool TLPPrinterServerJob::takeChunk(uint64_t maxLength, const uint8_t*& bytes, uint64_t& length, uint64_t& offset,
                                    ZRef<ZData>& keeper) {
    std::lock_guard<std::mutex> lock(m_lock);
    const uint64_t total = m_data ? m_data->length() : 0;
    if (m_offset >= total) {
        m_data = nullptr;  // sent: its memory goes
        return false;
    }
    keeper = m_data;
    offset = m_offset;
    length = std::min(maxLength, total - m_offset);
    bytes = static_cast<const uint8_t*>(m_data->bytes()) + m_offset;
    m_offset += length;
    return true;
}
