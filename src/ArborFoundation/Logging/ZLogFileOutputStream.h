// ZLogFileOutputStream: an output stream over a file descriptor, for the
// logger's files and its standard-error and standard-output outputs. Every
// write goes straight to the descriptor (no buffering), so a line written is
// in the file even when the process dies right after.
//
// Threads: like every output stream, written by one thread at a time; the
// stream's lock makes concurrent writes safe all the same.
#pragma once

#include <cstdint>

#include "ArborFoundation/Streams/ZOutputStream.h"

class ZLogFileOutputStream : public ZOutputStream {
    Z_DECLARE_CLASS();

public:
    // A stream on a descriptor the caller keeps open (standard error, ...).
    static ZRef<ZLogFileOutputStream> streamWithDescriptor(int descriptor);
    // Opens the file at the UTF-8 path for appending, creating it (mode 0644)
    // when missing, and emptying it first when truncate is set. kZOK, or the
    // failure mapped from errno; out is written on success only.
    static ZResult openForAppending(const char* path, bool truncate, ZRef<ZLogFileOutputStream>& out);

    void* conformsTo(ZClassName name) override;

    // Writes every byte, retrying interrupted and partial writes. kZOK;
    // kZErrEmpty when the descriptor would block; kZErrEOF once closed; else
    // the failure mapped from errno.
    ZResult write(const void* bytes, uint64_t length) override;

    // Closes a descriptor the stream opened; later writes answer kZErrEOF.
    void close();

protected:
    ZLogFileOutputStream(int descriptor, bool ownsDescriptor);
    ~ZLogFileOutputStream() override;

private:
    int m_descriptor;       // -1 once closed; guarded by m_lock
    bool m_ownsDescriptor;  // closed by close() and the destructor
};
