// Helpers of the crypto tests: hex text, random bytes, Python as the outside
// peer, and stream doubles that deliver or take bytes the way sockets do.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "Support/ZPeerCommand.h"

using ZBytes = std::vector<uint8_t>;

inline std::string ZHex(const void* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < n; ++i) {
        text += digits[p[i] >> 4];
        text += digits[p[i] & 15];
    }
    return text;
}
inline std::string ZHex(const ZBytes& bytes) { return ZHex(bytes.data(), bytes.size()); }
inline std::string ZHex(const ZData* data) { return data ? ZHex(data->bytes(), data->length()) : "(null)"; }

inline ZBytes ZFromHex(const std::string& text) {
    ZBytes bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline ZBytes ZPatternBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    ZBytes bytes(n);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

inline ZRef<ZData> ZDataOf(const ZBytes& bytes) { return ZData::dataWithBytes(bytes.data(), bytes.size()); }
inline ZRef<ZData> ZDataOf(const std::string& text) { return ZData::dataWithBytes(text.data(), text.size()); }

// Runs a Python script (written to a temporary file) with the arguments and
// answers what it prints.
inline ZPeerOutput ZRunPython(const std::string& script, const std::string& arguments) {
    const std::string path = ZWriteTemporaryFile(script);
    if (path.empty())
        return {};
    ZPeerOutput output = ZRunPeerCommand("/usr/bin/python3 " + path + " " + arguments);
    std::remove(path.c_str());
    return output;
}

// An input stream over bytes that arrive in steps, as from a socket: only
// the bytes made available so far can be read, at most maxChunk per read;
// with nothing available a read answers kZErrEmpty, and after finish() has
// been called and everything was read, kZErrEOF. It can also fail once with
// a given code after a given number of bytes.
class ZTrickleInputStream : public ZInputStream {
public:
    static ZRef<ZTrickleInputStream> make(ZBytes bytes, uint64_t maxChunk) {
        ZRef<ZTrickleInputStream> s(new ZTrickleInputStream);
        s->m_bytes = std::move(bytes);
        s->m_maxChunk = maxChunk;
        return s;
    }
    void makeAvailable(uint64_t n) {
        Lock lock(m_lock);
        m_available = n < m_bytes.size() ? n : m_bytes.size();
    }
    void makeAllAvailable() { makeAvailable(m_bytes.size()); }
    void finish() {
        makeAllAvailable();
        Lock lock(m_lock);
        m_isFinished = true;
    }
    void failAt(uint64_t position, ZResult failure) {
        Lock lock(m_lock);
        m_failAt = position;
        m_failure = failure;
    }
    uint64_t readCalls() {
        Lock lock(m_lock);
        return m_readCalls;
    }

    using ZInputStream::waitForData;
    ZResult waitForData(double) override {
        Lock lock(m_lock);
        if (m_position < m_available)
            return kZOK;
        return m_isFinished ? kZErrEOF : kZErrEmpty;
    }
    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override {
        Lock lock(m_lock);
        ++m_readCalls;
        if (m_failure.failed() && m_position >= m_failAt) {
            ZResult failure = m_failure;
            m_failure = kZOK;
            return failure;
        }
        uint64_t limit = m_available;
        if (m_failure.failed() && m_failAt < limit)
            limit = m_failAt;
        if (m_position >= limit)
            return m_isFinished && m_position >= m_bytes.size() ? kZErrEOF : kZErrEmpty;
        uint64_t n = limit - m_position;
        if (n > length)
            n = length;
        if (n > m_maxChunk)
            n = m_maxChunk;
        std::memcpy(buffer, m_bytes.data() + m_position, n);
        m_position += n;
        bytesRead = n;
        return kZOK;
    }

protected:
    ZTrickleInputStream() = default;
    ~ZTrickleInputStream() override = default;

private:
    ZBytes m_bytes;
    uint64_t m_maxChunk = 1;
    uint64_t m_available = 0;
    uint64_t m_position = 0;
    bool m_isFinished = false;
    uint64_t m_failAt = 0;
    ZResult m_failure = kZOK;
    uint64_t m_readCalls = 0;
};

// An output stream that keeps each write as one chunk, can fail from a given
// write on with a given code, and has an asynchronous writer that copies the
// bytes and keeps the completion, as the socket stream does.
class ZRecordingOutputStream : public ZOutputStream, public MOutputStreamAsyncWrite {
public:
    static ZRef<ZRecordingOutputStream> make(bool hasAsyncWriter) {
        ZRef<ZRecordingOutputStream> s(new ZRecordingOutputStream);
        s->m_hasAsyncWriter = hasAsyncWriter;
        return s;
    }
    void* conformsTo(ZClassName name) override {
        if (name == MOutputStreamAsyncWrite::kClassName)
            return m_hasAsyncWriter ? static_cast<MOutputStreamAsyncWrite*>(this) : nullptr;
        return ZOutputStream::conformsTo(name);
    }
    void failFromWrite(size_t index, ZResult failure) {
        m_failFrom = index;
        m_failure = failure;
    }
    ZResult write(const void* bytes, uint64_t length) override {
        Lock lock(m_lock);
        if (m_failure.failed() && m_writes.size() >= m_failFrom)
            return m_failure;
        const auto* p = static_cast<const uint8_t*>(bytes);
        m_writes.emplace_back(p, p + length);
        return kZOK;
    }
    ZResult writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length, ZRef<ZSelector> completion) override {
        Lock lock(m_lock);
        if (m_failure.failed() && m_writes.size() >= m_failFrom)
            return m_failure;
        const auto* p = static_cast<const uint8_t*>(bytes);
        m_writes.emplace_back(p, p + length);
        m_completions.push_back(completion.get());
        return kZOK;
    }
    void cancelAsyncWrite() override { ++m_asyncCancels; }

    const std::vector<ZBytes>& writes() const { return m_writes; }
    ZBytes wire() const {
        ZBytes all;
        for (const ZBytes& w : m_writes)
            all.insert(all.end(), w.begin(), w.end());
        return all;
    }
    const std::vector<ZSelector*>& completions() const { return m_completions; }
    int asyncCancels() const { return m_asyncCancels; }

protected:
    ZRecordingOutputStream() = default;
    ~ZRecordingOutputStream() override = default;

private:
    bool m_hasAsyncWriter = false;
    std::vector<ZBytes> m_writes;
    std::vector<ZSelector*> m_completions;
    size_t m_failFrom = 0;
    ZResult m_failure = kZOK;
    int m_asyncCancels = 0;
};
