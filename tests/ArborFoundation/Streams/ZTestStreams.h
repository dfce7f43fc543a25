// Test doubles for the stream tests: a pipe-like input stream fed by the
// test, output sinks, a run loop that runs only when told, and a completion
// recorder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/RunLoop/MRunLoopSource.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"

namespace ZStreamTest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous bound for anything that should happen "soon".
inline constexpr auto kSoon = 10s;

// An input stream the test feeds: bytes pushed from any thread come out of
// read; end() makes it answer a final code once drained. Its wait honours the
// time-out, and its cancel wakes a wait (like a stream that closes its handle).
// Switches make it misbehave in the ways other streams do.
class ZPipeInputStream : public ZInputStream {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZPipeInputStream> create() { return ZRef<ZPipeInputStream>(new ZPipeInputStream); }

    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZPipeInputStream*>(this);
        return ZInputStream::conformsTo(name);
    }

    void push(const std::string& bytes) {
        std::lock_guard<std::mutex> guard(m_pipeLock);
        m_pending += bytes;
        m_changed.notify_all();
    }
    void end(ZResult code = kZErrEOF) {
        std::lock_guard<std::mutex> guard(m_pipeLock);
        m_final = code;
        m_changed.notify_all();
    }

    // read answers kZOK with no bytes instead of kZErrEmpty.
    std::atomic<bool> emptyReadIsSuccess{false};
    // waitForData answers kZOK at once whatever is there.
    std::atomic<bool> waitAlwaysReady{false};
    // waitForData answers kZErrEmpty at once instead of waiting.
    std::atomic<bool> waitNeverWaits{false};
    // The most bytes one read delivers.
    std::atomic<uint64_t> maxPerRead{UINT64_MAX};

    std::atomic<int> readCalls{0};
    std::atomic<int> waitCalls{0};
    std::atomic<int> cancelCalls{0};
    // The threads that called read.
    std::vector<std::thread::id> readThreads() {
        std::lock_guard<std::mutex> guard(m_pipeLock);
        return m_readThreads;
    }

    using ZInputStream::waitForData;
    ZResult waitForData(double seconds) override {
        ++waitCalls;
        if (waitAlwaysReady)
            return kZOK;
        std::unique_lock<std::mutex> lock(m_pipeLock);
        auto isReady = [this] { return !m_pending.empty() || m_final.failed() || m_isPipeCancelled; };
        if (!waitNeverWaits && seconds > 0)
            m_changed.wait_for(lock, std::chrono::duration<double>(seconds), isReady);
        if (!m_pending.empty())
            return kZOK;
        if (m_isPipeCancelled)
            return kZErrCancelled;
        return m_final.failed() ? m_final : ZResult(kZErrEmpty);
    }

    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override {
        ++readCalls;
        uint64_t n = 0;
        {
            std::lock_guard<std::mutex> guard(m_pipeLock);
            m_readThreads.push_back(std::this_thread::get_id());
            if (m_pending.empty()) {
                if (m_final.failed())
                    return m_final;
                if (emptyReadIsSuccess) {
                    bytesRead = 0;
                    return kZOK;
                }
                return kZErrEmpty;
            }
            n = std::min<uint64_t>({length, m_pending.size(), maxPerRead.load()});
            std::memcpy(buffer, m_pending.data(), n);
            m_pending.erase(0, n);
        }
        // The stream's lock is never taken inside the pipe's, so that a
        // reader holding it (readFully) cannot deadlock with this one.
        Lock lock(m_lock);
        addToByteCountLocked(n);
        bytesRead = n;
        return kZOK;
    }

    void cancel() override {
        ++cancelCalls;
        ZInputStream::cancel();
        std::lock_guard<std::mutex> guard(m_pipeLock);
        m_isPipeCancelled = true;
        m_changed.notify_all();
    }

protected:
    ZPipeInputStream() = default;
    ~ZPipeInputStream() override = default;

private:
    std::mutex m_pipeLock;  // guards everything below
    std::condition_variable m_changed;
    std::string m_pending;
    ZResult m_final = kZOK;
    bool m_isPipeCancelled = false;
    std::vector<std::thread::id> m_readThreads;
};

// An input stream whose wait and read answer fixed codes.
class ZFixedInputStream : public ZInputStream {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZFixedInputStream> create(ZResult waitAnswer, ZResult readAnswer) {
        return ZRef<ZFixedInputStream>(new ZFixedInputStream(waitAnswer, readAnswer));
    }
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZFixedInputStream*>(this);
        return ZInputStream::conformsTo(name);
    }
    using ZInputStream::waitForData;
    ZResult waitForData(double) override { return m_waitAnswer; }
    ZResult read(void*, uint64_t, uint64_t& bytesRead) override {
        ++readCalls;
        bytesRead = 0;
        return m_readAnswer;
    }
    std::atomic<int> readCalls{0};

protected:
    ZFixedInputStream(ZResult waitAnswer, ZResult readAnswer) : m_waitAnswer(waitAnswer), m_readAnswer(readAnswer) {}
    ~ZFixedInputStream() override = default;

private:
    const ZResult m_waitAnswer;
    const ZResult m_readAnswer;
};

// An output stream that collects what is written, slowly if asked, and can be
// told to fail, to answer "cannot take them now", or to block until released
// (its cancel releases it with kZErrCancelled).
class ZSinkOutputStream : public ZOutputStream {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZSinkOutputStream> create() { return ZRef<ZSinkOutputStream>(new ZSinkOutputStream); }
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZSinkOutputStream*>(this);
        return ZOutputStream::conformsTo(name);
    }

    std::atomic<int> delayMicroseconds{0};
    // Writes after this many have succeeded answer failCode (-1: never).
    std::atomic<int> failAfterWrites{-1};
    std::atomic<int32_t> failCode{kZErrFail};
    // The first this many writes answer kZErrEmpty, taking nothing.
    std::atomic<int> wouldBlockWrites{0};

    // Writes wait while the gate is closed.
    void closeGate() {
        std::lock_guard<std::mutex> guard(m_sinkLock);
        m_isGateOpen = false;
    }
    void openGate() {
        std::lock_guard<std::mutex> guard(m_sinkLock);
        m_isGateOpen = true;
        m_changed.notify_all();
    }
    // Waits until a write is waiting at the closed gate.
    bool waitForBlockedWrite() {
        std::unique_lock<std::mutex> lock(m_sinkLock);
        return m_changed.wait_for(lock, kSoon, [this] { return m_blockedWrites > 0; });
    }
    // Waits until the sink holds at least count bytes.
    bool waitForBytes(size_t count) {
        std::unique_lock<std::mutex> lock(m_sinkLock);
        return m_changed.wait_for(lock, kSoon, [&] { return m_bytes.size() >= count; });
    }

    std::string bytes() {
        std::lock_guard<std::mutex> guard(m_sinkLock);
        return m_bytes;
    }
    std::vector<std::thread::id> writeThreads() {
        std::lock_guard<std::mutex> guard(m_sinkLock);
        return m_writeThreads;
    }
    std::atomic<int> writeCalls{0};
    std::atomic<int> cancelCalls{0};

    ZResult write(const void* bytes, uint64_t length) override {
        ++writeCalls;
        std::unique_lock<std::mutex> lock(m_sinkLock);
        m_writeThreads.push_back(std::this_thread::get_id());
        ++m_blockedWrites;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_isGateOpen || m_isSinkCancelled; });
        --m_blockedWrites;
        if (m_isSinkCancelled)
            return kZErrCancelled;
        if (wouldBlockWrites > 0) {
            --wouldBlockWrites;
            return kZErrEmpty;
        }
        if (failAfterWrites == 0)
            return ZResult(failCode.load());
        if (failAfterWrites > 0)
            --failAfterWrites;
        lock.unlock();
        if (delayMicroseconds > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds.load()));
        lock.lock();
        m_bytes.append(static_cast<const char*>(bytes), length);
        m_changed.notify_all();
        return kZOK;
    }

    void cancel() override {
        ++cancelCalls;
        ZOutputStream::cancel();
        std::lock_guard<std::mutex> guard(m_sinkLock);
        m_isSinkCancelled = true;
        m_changed.notify_all();
    }

protected:
    ZSinkOutputStream() = default;
    ~ZSinkOutputStream() override = default;

private:
    std::mutex m_sinkLock;  // guards everything below
    std::condition_variable m_changed;
    std::string m_bytes;
    std::vector<std::thread::id> m_writeThreads;
    bool m_isGateOpen = true;
    bool m_isSinkCancelled = false;
    int m_blockedWrites = 0;
};

// A run loop that does nothing until the test calls runOnce: then it
// performs the queued selectors and asks each poll source, as a loop's pass
// does. It records the registrations it is given.
class ZManualRunLoop : public ZRunLoop {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZManualRunLoop> create() { return ZRef<ZManualRunLoop>(new ZManualRunLoop); }
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZManualRunLoop*>(this);
        return ZRunLoop::conformsTo(name);
    }

    struct Registration {
        ZRef<MRunLoopSource> source;
        ZRef<ZSelector> handler;
        uint32_t event = 0;
        const char* tag = nullptr;
    };

    ZResult performSelector(ZRef<ZSelector> selector, bool) override {
        if (!selector)
            return kZErrInvalidArguments;
        if (refusesWork)
            return kZErrCancelled;
        std::lock_guard<std::recursive_mutex> guard(m_loopLock);
        selector->retainTarget();
        m_queued.push_back(std::move(selector));
        return kZOK;
    }
    ZResult performSelectorAfterDelay(ZRef<ZSelector> selector, double) override {
        return performSelector(std::move(selector), false);
    }
    ZResult addSource(MRunLoopSource* source, ZRef<ZSelector> handler, uint32_t event, const char* tag) override {
        std::lock_guard<std::recursive_mutex> guard(m_loopLock);
        ++addSourceCalls;
        for (const Registration& r : m_registrations)
            if (r.source.get() == source && r.event == event)
                return kZOK;
        m_registrations.push_back({ZRef<MRunLoopSource>(source), std::move(handler), event, tag});
        return kZOK;
    }
    ZResult removeSource(MRunLoopSource* source, uint32_t event) override {
        ZRef<MRunLoopSource> removed;  // released after the lock is left
        std::lock_guard<std::recursive_mutex> guard(m_loopLock);
        for (auto it = m_registrations.begin(); it != m_registrations.end(); ++it) {
            if (it->source.get() == source && it->event == event) {
                removed = it->source;
                m_registrations.erase(it);
                return kZOK;
            }
        }
        return kZErrFail;
    }
    int64_t sourceCount() override {
        std::lock_guard<std::recursive_mutex> guard(m_loopLock);
        return static_cast<int64_t>(m_registrations.size());
    }
    std::vector<Registration> registrations() {
        std::lock_guard<std::recursive_mutex> guard(m_loopLock);
        return m_registrations;
    }
    size_t queuedCount() {
        std::lock_guard<std::recursive_mutex> guard(m_loopLock);
        return m_queued.size();
    }

    // One pass: the queued selectors (those queued meanwhile wait for the next
    // pass), then the poll sources. Nothing is called with the loop's lock
    // held.
    void runOnce() {
        std::deque<ZRef<ZSelector>> queued;
        std::vector<Registration> registrations;
        {
            std::lock_guard<std::recursive_mutex> guard(m_loopLock);
            queued.swap(m_queued);
            registrations = m_registrations;
        }
        for (ZRef<ZSelector>& selector : queued) {
            selector->perform();
            selector->releaseTarget();
        }
        for (Registration& r : registrations) {
            if (MRunLoopSourcePoll* poll = ZConformsTo<MRunLoopSourcePoll>(r.source)) {
                uint32_t ready = poll->pollEvents(r.event);
                if (ready)
                    deliver(r, ready);
            }
        }
    }
    // Performs a registration's handler as the loop does for an event.
    void deliver(const Registration& r, uint32_t events) {
        r.handler->retainTarget();
        r.handler->perform(static_cast<const MObject*>(r.source.get()), static_cast<int64_t>(events));
        r.handler->releaseTarget();
    }

    std::atomic<bool> refusesWork{false};
    std::atomic<int> addSourceCalls{0};

protected:
    ZManualRunLoop() = default;
    ~ZManualRunLoop() override {
        for (ZRef<ZSelector>& selector : m_queued)
            selector->releaseTarget();
    }

private:
    std::recursive_mutex m_loopLock;  // guards everything below
    std::deque<ZRef<ZSelector>> m_queued;
    std::vector<Registration> m_registrations;
};

// The target of completion selectors: records each result, from any thread.
class ZCompletionRecorder : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZCompletionRecorder> create() { return ZRef<ZCompletionRecorder>(new ZCompletionRecorder); }
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZCompletionRecorder*>(this);
        return ZObject::conformsTo(name);
    }
    // A new completion selector that records under the label.
    ZRef<ZSelector> completion(int label = 0) {
        return ZSelector::createCompletionCallback(this, &ZCompletionRecorder::complete)->bind(label);
    }
    void complete(int64_t label, ZResult result) {
        std::lock_guard<std::mutex> guard(m_recorderLock);
        m_results.push_back({static_cast<int>(label), result.code()});
        if (runLoopToStop)
            runLoopToStop->stop();
        m_changed.notify_all();
    }
    struct Entry {
        int label;
        int32_t result;
        bool operator==(const Entry&) const = default;
    };
    std::vector<Entry> results() {
        std::lock_guard<std::mutex> guard(m_recorderLock);
        return m_results;
    }
    bool waitForCount(size_t count) {
        std::unique_lock<std::mutex> lock(m_recorderLock);
        return m_changed.wait_for(lock, kSoon, [&] { return m_results.size() >= count; });
    }
    ZRunLoop* runLoopToStop = nullptr;  // stopped by each completion

protected:
    ZCompletionRecorder() = default;
    ~ZCompletionRecorder() override = default;

private:
    std::mutex m_recorderLock;  // guards everything below
    std::condition_variable m_changed;
    std::vector<Entry> m_results;
};

inline std::string patternBytes(size_t count) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

}  // namespace ZStreamTest
