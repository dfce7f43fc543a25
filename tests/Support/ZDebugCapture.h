// Collects what the debug output prints while it is alive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "ArborFoundation/Core/ZDebug.h"

class ZDebugCapture {
public:
    ZDebugCapture() { ZDebugSetWriter(&ZDebugCapture::write, this); }
    ~ZDebugCapture() { ZDebugSetWriter(nullptr, nullptr); }
    ZDebugCapture(const ZDebugCapture&) = delete;
    ZDebugCapture& operator=(const ZDebugCapture&) = delete;

    std::string text() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_text;
    }
    size_t count(const std::string& needle) {
        std::lock_guard<std::mutex> guard(m_lock);
        return countLocked(needle);
    }
    // Whether the text has appeared at least howMany times within the seconds.
    bool waitFor(const std::string& needle, size_t howMany = 1, double seconds = 30.0) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                  [&] { return countLocked(needle) >= howMany; });
    }

private:
    static void write(void* context, const char* utf8, size_t length) {
        auto* self = static_cast<ZDebugCapture*>(context);
        std::lock_guard<std::mutex> guard(self->m_lock);
        self->m_text.append(utf8, length);
        self->m_changed.notify_all();
    }
    size_t countLocked(const std::string& needle) {
        size_t n = 0;
        for (size_t at = m_text.find(needle); at != std::string::npos; at = m_text.find(needle, at + needle.size()))
            ++n;
        return n;
    }
    std::mutex m_lock;  // guards m_text
    std::condition_variable m_changed;
    std::string m_text;
};
