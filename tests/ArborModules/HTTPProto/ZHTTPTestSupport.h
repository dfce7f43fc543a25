// Helpers of the HTTP tests: text conversions, an input stream the test
// feeds, an output stream that collects, a recorder of stream callbacks, and
// running a real run loop until something has happened.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"

namespace http_test {

inline ZRef<ZString> Z(const char* utf8) { return ZString::stringWithUTF8String(utf8); }
inline ZRef<ZString> Z(const std::string& utf8) { return ZString::stringWithBytes(utf8.data(), utf8.size(), kZStringEncodingUTF8); }
inline std::string str(const ZString* s) { return ZStringToUTF8(s, "(null)"); }
inline std::string str(const ZRef<ZString>& s) { return str(s.get()); }
inline std::string bytesOf(const ZData* d) {
    return d && d->length() ? std::string(static_cast<const char*>(d->bytes()), d->length()) : std::string();
}
inline ZRef<ZData> dataOf(const std::string& s) { return ZData::dataWithBytes(s.data(), s.size()); }

// An input stream fed by the test from any thread; end() makes it answer a
// final code once drained. Its wait honours the time-out.
class ZFeedInputStream : public ZInputStream {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZFeedInputStream> create() { return ZRef<ZFeedInputStream>(new ZFeedInputStream); }
    void* conformsTo(ZClassName name) override;

    void push(const std::string& bytes);
    void end(ZResult code = kZErrEOF);
    std::atomic<int> cancelCalls{0};
    // The most bytes one read hands out.
    std::atomic<uint64_t> maxPerRead{UINT64_MAX};

    using ZInputStream::waitForData;
    ZResult waitForData(double seconds) override;
    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override;
    void cancel() override;

protected:
    ZFeedInputStream() = default;
    ~ZFeedInputStream() override = default;

private:
    std::mutex m_feedLock;  // guards the fields below
    std::condition_variable m_changed;
    std::string m_pending;
    ZResult m_final = kZOK;
    bool m_isFeedCancelled = false;
};

// An output stream that collects what is written.
class ZCollectOutputStream : public ZOutputStream {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZCollectOutputStream> create() { return ZRef<ZCollectOutputStream>(new ZCollectOutputStream); }
    void* conformsTo(ZClassName name) override;
    ZResult write(const void* bytes, uint64_t length) override;
    std::string bytes();
    // The first this many writes answer kZErrEmpty and take nothing.
    std::atomic<int> refusedWrites{0};
    std::atomic<int> cancelCalls{0};
    void cancel() override;

protected:
    ZCollectOutputStream() = default;
    ~ZCollectOutputStream() override = default;

private:
    std::mutex m_collectLock;
    std::string m_bytes;
};

// Records the callbacks of a stream: "head:0", "message:0", "head:-103".
class ZCallbackRecorder : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZCallbackRecorder> create() { return ZRef<ZCallbackRecorder>(new ZCallbackRecorder); }
    void* conformsTo(ZClassName name) override;
    void onHead(ZObject* stream, ZResult result);
    void onMessage(ZObject* stream, ZResult result);
    std::vector<std::string> events();
    size_t count();
    // Called inside each callback, after recording.
    std::function<void(const std::string&)> reaction;

protected:
    ZCallbackRecorder() = default;
    ~ZCallbackRecorder() override = default;

private:
    void record(const std::string& event);
    std::mutex m_recordLock;
    std::vector<std::string> m_events;
};

// Runs the loop on this thread in short slices until the condition holds or
// the bound passes; true when it holds.
bool runUntil(ZRunLoop* loop, const std::function<bool()>& condition,
              std::chrono::milliseconds bound = std::chrono::seconds(10));

// Runs a Python 3 script (text) with the arguments; its standard output, or
// "" with ok false.
struct PythonResult {
    bool ok = false;
    std::string output;
};
PythonResult runPython(const std::string& script, const std::vector<std::string>& arguments = {});
// Writes bytes to a new temporary file and answers its path.
std::string writeTemporary(const std::string& bytes);
std::string readFile(const std::string& path);

}  // namespace http_test
