// A byte sink for the transfer benchmarks: reads on a thread of its own and
// lets the benchmark wait for a total with a time-out.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ZBenchSink {
public:
    using ReadSome = std::function<int64_t(uint8_t*, size_t)>;  // bytes, 0 none yet, <0 failed

    explicit ZBenchSink(size_t chunk = 65536, double timeoutSeconds = 60.0)
        : m_chunk(chunk), m_timeoutSeconds(timeoutSeconds) {}
    ~ZBenchSink() { stop(); }
    ZBenchSink(const ZBenchSink&) = delete;
    ZBenchSink& operator=(const ZBenchSink&) = delete;

    void start(ReadSome readSome) {
        m_thread = std::thread([this, readSome] {
            std::vector<uint8_t> buffer(m_chunk);
            while (!m_stop) {
                const int64_t n = readSome(buffer.data(), buffer.size());
                if (n < 0)
                    break;
                if (n > 0) {
                    std::lock_guard<std::mutex> guard(m_lock);
                    m_received += static_cast<uint64_t>(n);
                    m_changed.notify_all();
                }
            }
        });
    }
    // Waits until the total reached the bytes; false after the time-out.
    bool waitFor(uint64_t total) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::duration<double>(m_timeoutSeconds),
                                  [&] { return m_received >= total; });
    }
    void stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    const size_t m_chunk;
    const double m_timeoutSeconds;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_changed;
    uint64_t m_received = 0;
};
