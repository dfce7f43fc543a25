// Counts the clipboard bridge's change notifications ("TLLocalPasteboardModified"),
// for tests and benchmarks that wait until another program owns the clipboard.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"

class ZNotification;

class TLClipboardChangeCounter : public ZObject {
public:
    static constexpr char kClassName[] = "TLClipboardChangeCounter";
    ZClassName className() const override { return kClassName; }

    // The notification's selector target; any thread.
    void changed(ZNotification*) {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_count;
        m_changed.notify_all();
    }
    // False when the count did not reach the number within 10 s.
    bool waitFor(int count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_count >= count; });
    }
    int count() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_count;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_count = 0;
};
