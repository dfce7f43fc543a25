// ZFileHandlePosix: ZFileHandle over a POSIX descriptor, registered as the
// implementation of "ZFileHandle" (ZFileHandle's factories make one).
//
// Descriptors it opens are close-on-exec, so child processes do not inherit
// them. Reads and writes retry when a signal interrupts them. Writes to a pipe
// or socket whose reader has gone answer a failure instead of raising SIGPIPE.
//
// No lock; one user at a time.
#pragma once

#include "ArborFoundation/Files/ZFileHandle.h"

class ZFileHandlePosix final : public ZFileHandle {
    Z_DECLARE_CLASS();

public:
    // The registry's creator: a handle with no descriptor.
    static ZRef<ZObject> create();

    // "ZFileHandlePosix", then the ZFileHandle answers.
    void* conformsTo(ZClassName name) override;

    ZResult read(void* buffer, int32_t length, uint64_t* bytesRead) override;
    ZResult write(const void* buffer, uint64_t length, uint64_t* written) override;
    int64_t seekToEndOfFile() override;
    ZResult seekToFileOffset(int64_t offset) override;
    int64_t offsetInFile() override;
    ZResult closeFile() override;
    ZNativeFileHandle nativeHandle() const override { return m_fd; }

protected:
    ZFileHandlePosix() = default;
    // Closes the descriptor when it is open and owned.
    ~ZFileHandlePosix() override;

    ZResult openAtPath(const char* nativePath, OpenMode mode) override;
    void attachNativeHandle(ZNativeFileHandle handle, bool owns) override;

private:
    ZNativeFileHandle m_fd = kZInvalidNativeFileHandle;  // invalid once closed
    bool m_owns = true;              // closed by the destructor
    bool m_mayRaiseSigpipe = true;   // a pipe or socket: writes block SIGPIPE
};
