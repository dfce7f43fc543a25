// An output stream that keeps what is written to it, records the size of
// each write, and can be told to fail from a given write on.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Streams/ZOutputStream.h"

class ZTestOutputStream : public ZOutputStream {
public:
    static ZRef<ZTestOutputStream> create() { return ZRef<ZTestOutputStream>(new ZTestOutputStream); }

    ZResult write(const void* bytes, uint64_t length) override {
        std::lock_guard<std::mutex> guard(m_textLock);
        if (m_failFrom >= 0 && static_cast<int>(m_writeSizes.size()) >= m_failFrom)
            return m_failure;
        m_text.append(static_cast<const char*>(bytes), length);
        m_writeSizes.push_back(length);
        return kZOK;
    }

    std::string text() {
        std::lock_guard<std::mutex> guard(m_textLock);
        return m_text;
    }
    std::vector<uint64_t> writeSizes() {
        std::lock_guard<std::mutex> guard(m_textLock);
        return m_writeSizes;
    }
    // Writes after the first count succeeded ones answer the failure.
    void failAfter(int count, ZResult failure) {
        std::lock_guard<std::mutex> guard(m_textLock);
        m_failFrom = count;
        m_failure = failure;
    }

protected:
    ~ZTestOutputStream() override = default;

private:
    std::mutex m_textLock;  // guards everything below
    std::string m_text;
    std::vector<uint64_t> m_writeSizes;
    int m_failFrom = -1;
    ZResult m_failure = kZErrFail;
};
