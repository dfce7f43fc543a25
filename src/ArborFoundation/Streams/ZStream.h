// ZStream: the common base of input and output streams. It adds nothing of
// its own beyond being cancellable: every stream answers MCancellable, and
// each family (ZInputStream, ZOutputStream) says what cancelling does.
//
// Result codes every stream gives a meaning:
//   kZOK (0)                 done; a read may have delivered fewer bytes
//   kZErrFail (-1)           generic failure (no data or handle, bad text)
//   kZErrTimeout (-2)        a blocking read gave up at its time-out
//   kZErrCancelled (-3)      the stream was cancelled while an operation waited
//   kZErrInvalidArguments    a seek past the end
//   kZErrEmpty (-102)        no data yet (read), or the write would block
//   kZErrEOF (-103)          end of the stream (read), or closed (write)
#pragma once

#include "ArborFoundation/Runtime/MCancellable.h"

class ZStream : public ZObject, public MCancellable {
    Z_DECLARE_CLASS();

public:
    // "ZStream" with the object, the ZObject answers, then "MCancellable".
    void* conformsTo(ZClassName name) override;

protected:
    ZStream() = default;
    ~ZStream() override;
};
