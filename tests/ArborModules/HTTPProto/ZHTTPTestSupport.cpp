#include "ArborModules/HTTPProto/ZHTTPTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "Support/ZPeerCommand.h"

namespace http_test {

Z_DEFINE_CLASS_NAME(ZFeedInputStream);
Z_DEFINE_CLASS_NAME(ZCollectOutputStream);
Z_DEFINE_CLASS_NAME(ZCallbackRecorder);

void* ZFeedInputStream::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZFeedInputStream*>(this);
    return ZInputStream::conformsTo(name);
}

void ZFeedInputStream::push(const std::string& bytes) {
    std::lock_guard<std::mutex> guard(m_feedLock);
    m_pending += bytes;
    m_changed.notify_all();
}

void ZFeedInputStream::end(ZResult code) {
    std::lock_guard<std::mutex> guard(m_feedLock);
    m_final = code;
    m_changed.notify_all();
}

ZResult ZFeedInputStream::waitForData(double seconds) {
    std::unique_lock<std::mutex> lock(m_feedLock);
    auto isReady = [this] { return !m_pending.empty() || m_final.failed() || m_isFeedCancelled; };
    if (seconds > 0)
        m_changed.wait_for(lock, std::chrono::duration<double>(seconds), isReady);
    if (!m_pending.empty())
        return kZOK;
    if (m_isFeedCancelled)
        return kZErrCancelled;
    return m_final.failed() ? m_final : ZResult(kZErrEmpty);
}

ZResult ZFeedInputStream::read(void* buffer, uint64_t length, uint64_t& bytesRead) {
    std::lock_guard<std::mutex> guard(m_feedLock);
    if (m_isFeedCancelled)
        return kZErrCancelled;
    if (m_pending.empty())
        return m_final.failed() ? m_final : ZResult(kZErrEmpty);
    const uint64_t n = std::min<uint64_t>({length, m_pending.size(), maxPerRead.load()});
    std::memcpy(buffer, m_pending.data(), n);
    m_pending.erase(0, n);
    bytesRead = n;
    return kZOK;
}

void ZFeedInputStream::cancel() {
    ++cancelCalls;
    ZInputStream::cancel();
    std::lock_guard<std::mutex> guard(m_feedLock);
    m_isFeedCancelled = true;
    m_changed.notify_all();
}

void* ZCollectOutputStream::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZCollectOutputStream*>(this);
    return ZOutputStream::conformsTo(name);
}

ZResult ZCollectOutputStream::write(const void* bytes, uint64_t length) {
    if (refusedWrites > 0) {
        --refusedWrites;
        return kZErrEmpty;
    }
    std::lock_guard<std::mutex> guard(m_collectLock);
    m_bytes.append(static_cast<const char*>(bytes), length);
    return kZOK;
}

std::string ZCollectOutputStream::bytes() {
    std::lock_guard<std::mutex> guard(m_collectLock);
    return m_bytes;
}

void ZCollectOutputStream::cancel() {
    ++cancelCalls;
    ZOutputStream::cancel();
}

void* ZCallbackRecorder::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZCallbackRecorder*>(this);
    return ZObject::conformsTo(name);
}

void ZCallbackRecorder::record(const std::string& event) {
    {
        std::lock_guard<std::mutex> guard(m_recordLock);
        m_events.push_back(event);
    }
    if (reaction)
        reaction(event);
}

void ZCallbackRecorder::onHead(ZObject*, ZResult result) { record("head:" + std::to_string(result.code())); }

void ZCallbackRecorder::onMessage(ZObject*, ZResult result) { record("message:" + std::to_string(result.code())); }

std::vector<std::string> ZCallbackRecorder::events() {
    std::lock_guard<std::mutex> guard(m_recordLock);
    return m_events;
}

size_t ZCallbackRecorder::count() {
    std::lock_guard<std::mutex> guard(m_recordLock);
    return m_events.size();
}

bool runUntil(ZRunLoop* loop, const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        EXPECT_TRUE(loop->runUntil(0.02).ok());
    }
    return true;
}

std::string writeTemporary(const std::string& bytes) { return ZWriteTemporaryFile(bytes); }

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

PythonResult runPython(const std::string& script, const std::vector<std::string>& arguments) {
    const std::string scriptPath = writeTemporary(script);
    std::string command = "/usr/bin/python3 " + scriptPath;
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    ZPeerOutput output = ZRunPeerCommand(command);
    std::remove(scriptPath.c_str());
    return {output.ok, output.text};
}

}  // namespace http_test
