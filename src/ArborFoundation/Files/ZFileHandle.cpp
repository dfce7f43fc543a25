#include "ArborFoundation/Files/ZFileHandle.h"

#include <unistd.h>

#include <utility>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Files/ZFileSystemPath.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZFileHandle);

namespace {

// The largest single request of readDataToEndOfFile, as a signed 32-bit count.
constexpr int64_t kMaximumReadLength = 0x7FFFFFFF;

}  // namespace

void* ZFileHandle::conformsTo(ZClassName name) { return ZConformsToChain<ZFileHandle, ZObject>(this, name); }

ZRef<ZFileHandle> ZFileHandle::makeHandle() { return ZCreateInstance<ZFileHandle>(); }

ZResult ZFileHandle::openPath(const ZString* path, OpenMode mode, ZRef<ZFileHandle>& out) {
    // A null path, or one the system would read as another path (a zero unit
    // inside it), is refused as the system refuses a bad name.
    const char* native = ZFileSystemPath(path);
    if (!native)
        return kZErrFail;
    ZRef<ZFileHandle> handle = makeHandle();
    if (!handle)
        return kZErrNotImplemented;
    ZResult result = handle->openAtPath(native, mode);
    if (result.failed())
        return result;
    if (mode == OpenMode::appending && handle->seekToEndOfFile() == -1)
        return kZErrFail;
    out = std::move(handle);
    return kZOK;
}

ZResult ZFileHandle::openForReading(const ZString* path, ZRef<ZFileHandle>& out) {
    return openPath(path, OpenMode::reading, out);
}

ZResult ZFileHandle::openForWriting(const ZString* path, ZRef<ZFileHandle>& out) {
    return openPath(path, OpenMode::writing, out);
}

ZResult ZFileHandle::openForAppending(const ZString* path, ZRef<ZFileHandle>& out) {
    return openPath(path, OpenMode::appending, out);
}

ZRef<ZFileHandle> ZFileHandle::fileHandleForReadingAtPath(const ZString* path) {
    ZRef<ZFileHandle> handle;
    (void)openForReading(path, handle);  // a failure leaves handle empty, which is the answer
    return handle;
}

ZRef<ZFileHandle> ZFileHandle::fileHandleForWritingAtPath(const ZString* path) {
    ZRef<ZFileHandle> handle;
    (void)openForWriting(path, handle);  // a failure leaves handle empty, which is the answer
    return handle;
}

ZRef<ZFileHandle> ZFileHandle::fileHandleForAppendingAtPath(const ZString* path) {
    ZRef<ZFileHandle> handle;
    (void)openForAppending(path, handle);  // a failure leaves handle empty, which is the answer
    return handle;
}

ZResult ZFileHandle::openWithNativeHandle(ZNativeFileHandle native, ZRef<ZFileHandle>& out, bool owns) {
    ZRef<ZFileHandle> handle = makeHandle();
    if (!handle)
        return kZErrNotImplemented;
    handle->attachNativeHandle(native, owns);
    out = std::move(handle);
    return kZOK;
}

ZRef<ZFileHandle> ZFileHandle::fileHandleWithNativeHandle(ZNativeFileHandle native, bool owns) {
    ZRef<ZFileHandle> handle;
    (void)openWithNativeHandle(native, handle, owns);  // a failure leaves handle empty, which is the answer
    return handle;
}

ZRef<ZFileHandle> ZFileHandle::fileHandleWithStandardInput() {
    return fileHandleWithNativeHandle(STDIN_FILENO, /*owns=*/false);
}

ZRef<ZFileHandle> ZFileHandle::fileHandleWithStandardOutput() {
    return fileHandleWithNativeHandle(STDOUT_FILENO, /*owns=*/false);
}

ZRef<ZFileHandle> ZFileHandle::fileHandleWithStandardError() {
    return fileHandleWithNativeHandle(STDERR_FILENO, /*owns=*/false);
}

ZResult ZFileHandle::waitForData(double) { return kZOK; }

ZResult ZFileHandle::reservedOperation() { return kZErrFail; }

ZResult ZFileHandle::synchronizeFile() { return kZErrFail; }

ZRef<ZData> ZFileHandle::readDataToEndOfFile() {
    const int64_t current = offsetInFile();
    if (current == -1)
        return nullptr;
    const int64_t end = seekToEndOfFile();
    if (end == -1)
        return nullptr;
    if (seekToFileOffset(current).failed())
        return nullptr;
    // A handle at or past the end has nothing left to read (a read there
    // answers kZErrEOF).
    if (end <= current)
        return nullptr;
    // More than a signed 32-bit count can ask for would come back cut short.
    const int64_t left = end - current;
    if (left > kMaximumReadLength)
        return nullptr;
    ZRef<ZMutableData> data = ZMutableData::dataWithLength(static_cast<size_t>(left));
    if (!data)
        return nullptr;
    // One request normally brings everything; the system may still cut a
    // large one short, so the rest is asked for until the end answers.
    auto* bytes = static_cast<uint8_t*>(data->mutableBytes());
    int64_t filled = 0;
    while (filled < left) {
        uint64_t bytesRead = 0;
        ZResult result = read(bytes + filled, static_cast<int32_t>(left - filled), &bytesRead);
        // The file shrank meanwhile: keep what was read.
        if (result == kZErrEOF && filled > 0)
            break;
        if (result != kZOK || bytesRead == 0 || bytesRead > static_cast<uint64_t>(left - filled))
            return nullptr;
        filled += static_cast<int64_t>(bytesRead);
    }
    // A file that shrank meanwhile gives what it still held, never zeros.
    if (data->setLength(static_cast<size_t>(filled)).failed())
        return nullptr;
    return data;
}
