// ZFileOutputStream: an output stream over a file handle, so that every
// writer of streams can write files. Nothing is buffered: each write goes
// straight to the handle.
//
// Any thread; one writer at a time. Cancel only marks the stream cancelled.
#pragma once

#include <cstdint>

#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZOutputStream.h"

class ZFileHandle;
class ZString;

class ZFileOutputStream : public ZOutputStream, public MOutputStreamFlush {
    Z_DECLARE_CLASS();

public:
    // A stream writing the file at the path, which is created or truncated;
    // null when it cannot be opened.
    static ZRef<ZFileOutputStream> streamWithPath(const ZString* path);
    // A stream over the handle (retained), or null for a null handle.
    static ZRef<ZFileOutputStream> streamWithFileHandle(ZFileHandle* handle);
    // A stream over the process's standard output, which it does not own.
    static ZRef<ZFileOutputStream> streamWithStandardOutput();

    // "ZFileOutputStream", the ZOutputStream answers, then
    // "MOutputStreamFlush".
    void* conformsTo(ZClassName name) override;

    // The handle's write: kZOK when every byte was written; kZErrEOF when the
    // handle took fewer (those written stay written); -1 without a handle;
    // or the handle's failure.
    ZResult write(const void* bytes, uint64_t length) override;

    // Writes through the handle (retained; the previous one released). kZOK,
    // or -1 for a null handle, which leaves the stream without one.
    virtual ZResult setFileHandle(ZFileHandle* handle);
    // setFileHandle with ZFileHandle::fileHandleForWritingAtPath of the path
    // (the file is created or truncated).
    virtual ZResult openAtPath(const ZString* path);
    // -1 for a negative offset (the position stays), else the handle's seek.
    virtual ZResult seekToOffset(int64_t offset);
    // The handle's current offset, or -1.
    virtual int64_t offset();
    // Moves to the end; the new offset, or -1.
    virtual int64_t seekToEnd();

    // MOutputStreamFlush: the handle's synchronizeFile, which answers -1 (the
    // stream holds nothing back).
    ZResult flush() override;

protected:
    ZFileOutputStream();
    ~ZFileOutputStream() override;

private:
    ZRef<ZFileHandle> m_handle;  // guarded by m_lock; null until set
};
