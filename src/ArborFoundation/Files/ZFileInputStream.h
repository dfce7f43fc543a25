// ZFileInputStream: an input stream over a file handle, so that every reader
// of streams can read files. Nothing is buffered: each read is one read of
// the handle. A file never has to be waited for, so waitForData answers kZOK
// at once; the end of the file reads as kZErrEOF. It can seek.
//
// A file handle has no run-loop source, so socketInfo answers null and a run
// loop polls the stream instead.
//
// Any thread; one reader at a time. Cancelling closes the handle, so no one
// may be reading from it at that moment.
#pragma once

#include <cstdint>

#include "ArborFoundation/Streams/ZInputStream.h"

class ZFileHandle;
class ZString;

class ZFileInputStream : public ZInputStream, public MStreamSeeking {
    Z_DECLARE_CLASS();

public:
    // A stream reading the file at the path, or null when it cannot be
    // opened for reading.
    static ZRef<ZFileInputStream> streamWithPath(const ZString* path);
    // A stream over the handle (retained), or null for a null handle.
    static ZRef<ZFileInputStream> streamWithFileHandle(ZFileHandle* handle);

    // "ZFileInputStream", the ZInputStream answers, then "MStreamSeeking".
    void* conformsTo(ZClassName name) override;

    // Reads through the handle (retained; the previous one released). kZOK,
    // or -1 for a null handle, which leaves the stream without one.
    virtual ZResult setFileHandle(ZFileHandle* handle);
    // setFileHandle with ZFileHandle::fileHandleForReadingAtPath of the path.
    virtual ZResult openAtPath(const ZString* path);

    using ZInputStream::waitForData;
    // The handle's waitForData (kZOK at once); -1 without a handle.
    ZResult waitForData(double seconds) override;
    // The handle's read of at most 0x7FFFFFFF bytes: kZOK, kZErrEOF at the end
    // (bytesRead 0), -1 without a handle or after cancel, or the failure.
    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override;
    // The handle's run-loop source through conformsTo; null for files.
    ZRef<MRunLoopSource> socketInfo() override;

    // Marks the stream cancelled, then closes the handle; later reads
    // answer -1.
    void cancel() override;

    // MStreamSeeking over the handle: seek moves to the offset from the
    // start (a file may be positioned past its end); position and seekToEnd
    // answer the offsets, or UINT64_MAX (-1) when they cannot be taken.
    ZResult seek(uint64_t position) override;
    uint64_t position() override;
    uint64_t seekToEnd() override;

protected:
    ZFileInputStream();
    ~ZFileInputStream() override;

private:
    ZRef<ZFileHandle> m_handle;  // guarded by m_lock; null until set
};
