// ZRandomStream: an input stream of unpredictable bytes from the operating
// system's cryptographic generator. It never ends and never waits. The
// platform implementation registers itself with the class registry under
// this name.
//
// One reader at a time, like every input stream.
#pragma once

#include "ArborFoundation/Streams/ZInputStream.h"

class ZRandomStream : public ZInputStream {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }
    // "ZRandomStream", then the ZInputStream answers.
    void* conformsTo(ZClassName name) override;

    // A new stream from the registered implementation, or null when none is
    // registered.
    static ZRef<ZRandomStream> create();

    using ZInputStream::waitForData;
    // kZOK at once: random bytes are always there.
    ZResult waitForData(double seconds) override;
    // Fills the whole buffer, sets bytesRead to length and answers kZOK; or
    // answers kZErrFail (bytesRead unchanged) when the generator fails.
    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override = 0;

protected:
    ZRandomStream() = default;
    ~ZRandomStream() override;
};
