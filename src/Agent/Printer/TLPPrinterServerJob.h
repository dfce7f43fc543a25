// TLPPrinterServerJob: one print job on its way to the viewer: the PDF, how
// much of it has gone out, the viewer's id for it and the number of the
// request awaiting its answer.
//
// States: kNew → kCreateSent → kReady ⇄ kWriteSent … → kCloseSent; kCancelled
// when the module goes. Every field is read and written under m_lock; the
// module takes its own lock before a job's.
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"

class ZData;
class ZString;

class TLPPrinterServerJob : public ZObject {
    Z_DECLARE_CLASS();

public:
    enum State : int32_t { kNew = 0, kCreateSent = 1, kReady = 2, kWriteSent = 3, kCloseSent = 4, kCancelled = 5 };

    // A new job (id -1) of the data, complete, with its label and format.
    static ZRef<TLPPrinterServerJob> create(ZData* data, ZString* label, ZString* format);
    void* conformsTo(ZClassName name) override;

    State state();
    void setState(State state);
    uint32_t pendingMessageNumber();
    void setPendingMessageNumber(uint32_t number);
    int32_t jobId();
    void setJobId(int32_t jobId);
    ZRef<ZString> label();
    ZRef<ZString> format();

    // The next chunk of at most maxLength bytes, its offset in the job,
    // and consumes it; false when everything has been taken.
    bool takeChunk(uint64_t maxLength, const uint8_t*& bytes, uint64_t& length, uint64_t& offset,
                   ZRef<ZData>& keeper);

protected:
    TLPPrinterServerJob() = default;
    ~TLPPrinterServerJob() override;

private:
    std::mutex m_lock;  // guards every field below
    State m_state = kNew;
    uint32_t m_pendingMessageNumber = 0;
    int32_t m_jobId = -1;
    uint64_t m_offset = 0;  // bytes of m_data already sent
    ZRef<ZData> m_data;     // released once all of it is sent
    ZRef<ZString> m_label;
    ZRef<ZString> m_format;
};
