// ZFileHandle: one open system file handle (a descriptor) with reads,
// writes, seeks and closing. Files are opened by path in three modes
// (reading, writing that creates or truncates, appending that creates or
// keeps), or an existing descriptor is wrapped, owned or not.
//
// The platform's class is registered under "ZFileHandle"; the factories here
// make one of it. Nothing is buffered: every read and write goes straight to
// the system. Operations on a closed handle answer -1 (offsets -1) without
// calling the system.
//
// Threads: no lock; a handle belongs to one user at a time.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZData;
class ZString;

// The system's handle of an open file: a descriptor.
using ZNativeFileHandle = int;
inline constexpr ZNativeFileHandle kZInvalidNativeFileHandle = -1;

class ZFileHandle : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override;

    // Factories by path: a new handle, or null when the system refuses the
    // open (nothing is logged). The path is handed to the system as it is.
    // Reading: an existing file (not a directory).
    static ZRef<ZFileHandle> fileHandleForReadingAtPath(const ZString* path);
    // Writing: the file is created or truncated to 0 bytes.
    static ZRef<ZFileHandle> fileHandleForWritingAtPath(const ZString* path);
    // Appending: the file is created when missing and the handle positioned
    // at its end; earlier contents stay.
    static ZRef<ZFileHandle> fileHandleForAppendingAtPath(const ZString* path);
    // The same as result codes: kZOK with out replaced (the old handle
    // released), or the mapped system error (-1 for a failed seek of the
    // appending form) with out untouched.
    static ZResult openForReading(const ZString* path, ZRef<ZFileHandle>& out);
    static ZResult openForWriting(const ZString* path, ZRef<ZFileHandle>& out);
    static ZResult openForAppending(const ZString* path, ZRef<ZFileHandle>& out);
    // Wraps an existing descriptor; an owned one is closed when the object is
    // destroyed.
    static ZRef<ZFileHandle> fileHandleWithNativeHandle(ZNativeFileHandle handle, bool owns);
    static ZResult openWithNativeHandle(ZNativeFileHandle handle, ZRef<ZFileHandle>& out, bool owns);
    // The process's standard descriptors, not owned: destroying the object
    // leaves them open (closeFile still closes them).
    static ZRef<ZFileHandle> fileHandleWithStandardInput();
    static ZRef<ZFileHandle> fileHandleWithStandardOutput();
    static ZRef<ZFileHandle> fileHandleWithStandardError();

    // kZOK at once: a file never has to be waited for.
    virtual ZResult waitForData(double seconds);
    // Reads up to length bytes (a signed 32-bit count; a negative one is
    // refused with kZErrInvalidArguments). kZOK with *bytesRead (may be
    // null) set; kZErrEOF when no byte was read; -1 for a closed handle; the
    // mapped system error otherwise.
    virtual ZResult read(void* buffer, int32_t length, uint64_t* bytesRead) = 0;
    // Writes all length bytes unless the system fails first; *written (may
    // be null) gets the count written either way. kZOK, -1 for a closed
    // handle, or the mapped system error. A pipe whose reader has gone
    // answers a failure; the process is not signalled.
    virtual ZResult write(const void* buffer, uint64_t length, uint64_t* written) = 0;
    // Moves to the end; the new offset, or -1.
    virtual int64_t seekToEndOfFile() = 0;
    // Moves to the offset from the start: kZOK or the mapped system error.
    virtual ZResult seekToFileOffset(int64_t offset) = 0;
    // The current offset, or -1.
    virtual int64_t offsetInFile() = 0;
    // Answers -1; the place is kept free for a further operation.
    virtual ZResult reservedOperation();
    // The bytes from the current offset to the end, read with one request of
    // at most 0x7FFFFFFF bytes; null when the offsets cannot be taken, when
    // nothing is left (a handle at its end), when more than 0x7FFFFFFF bytes
    // are left, or when the read fails. The data holds exactly what was read.
    virtual ZRef<ZData> readDataToEndOfFile();
    // Answers -1: the handle keeps no buffers of its own to hand on.
    virtual ZResult synchronizeFile();
    // Closes the descriptor whether the handle owns it or not. kZOK, -1 when
    // already closed, or the mapped system error; the handle is closed
    // afterwards either way.
    virtual ZResult closeFile() = 0;
    // The descriptor, or kZInvalidNativeFileHandle once closed.
    virtual ZNativeFileHandle nativeHandle() const = 0;

protected:
    enum class OpenMode { reading, writing, appending };

    ZFileHandle() = default;
    ~ZFileHandle() override = default;

    // The platform class's part of the factories, on a new object. Opens the
    // path in the mode: kZOK or the mapped system error.
    virtual ZResult openAtPath(const char* nativePath, OpenMode mode) = 0;
    // Takes the descriptor, owned or not.
    virtual void attachNativeHandle(ZNativeFileHandle handle, bool owns) = 0;

private:
    // A new unopened object of the registered class, or null.
    static ZRef<ZFileHandle> makeHandle();
    static ZResult openPath(const ZString* path, OpenMode mode, ZRef<ZFileHandle>& out);
};
