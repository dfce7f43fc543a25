// ZDataOutputStream: an output stream that appends to a ZMutableData.
//
// Any thread; one writer at a time.
#pragma once

#include "ArborFoundation/Streams/ZOutputStream.h"

class ZMutableData;

class ZDataOutputStream : public ZOutputStream {
    Z_DECLARE_CLASS();

public:
    // A stream appending to the data (retained); null when memory is short.
    static ZRef<ZDataOutputStream> streamWithData(ZMutableData* data);

    void* conformsTo(ZClassName name) override;

    // Appends from now on to the data (retained; the previous one released).
    void initWithData(ZMutableData* data);

    // Appends the bytes and answers kZOK, also for a length of 0; kZErrFail
    // without a data object; the data's failure when it cannot grow.
    ZResult write(const void* bytes, uint64_t length) override;

protected:
    ZDataOutputStream() = default;
    ~ZDataOutputStream() override;

private:
    ZRef<ZMutableData> m_data;  // guarded by m_lock
};
