// Collects what the debug output prints while it is alive.
#pragma once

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
        std::string all = text();
        size_t n = 0;
        for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + needle.size()))
            ++n;
        return n;
    }

private:
    static void write(void* context, const char* utf8, size_t length) {
        auto* self = static_cast<ZDebugCapture*>(context);
        std::lock_guard<std::mutex> guard(self->m_lock);
        self->m_text.append(utf8, length);
    }
    std::mutex m_lock;
    std::string m_text;
};
