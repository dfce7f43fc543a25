// Helpers for the pointer and cursor tests: a probe whose methods serve as
// listener selectors and record what they were given, with waits that end
// at a deadline; and moves of the server's own mouse ("Xvfb mouse"), which
// the server reports as a real device, unlike XTest's core fakes.
#pragma once

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Values/ZValue.h"
#include "ArborMedia/Imaging/ZBitmap.h"
#include "ArborMedia/Input/ZCursorImage.h"

class ZPointerProbe : public ZObject {
public:
    static ZRef<ZPointerProbe> create() { return ZRef<ZPointerProbe>(new ZPointerProbe); }

    void position(ZValue* value) {
        ZPoint point = value->pointValue();
        note("position " + std::to_string(static_cast<int>(point.x)) + "," + std::to_string(static_cast<int>(point.y)));
    }
    // "cursor <hot x>,<hot y> <width>x<height> scale <scale>"
    void cursor(ZCursorImage* image) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_lastCursor = ZRef<ZCursorImage>(image);
        }
        char text[96];
        ZIntSize size = image->bitmap() ? image->bitmap()->size() : ZIntSize{};
        std::snprintf(text, sizeof text, "cursor %lld,%lld %lldx%lld scale %.2f",
                      static_cast<long long>(image->hotspot().x), static_cast<long long>(image->hotspot().y),
                      static_cast<long long>(size.width), static_cast<long long>(size.height), image->scale());
        note(text);
    }
    void visibility(int64_t isVisible) { note("visible " + std::to_string(isVisible)); }
    void presence(int64_t isPresent) { note("present " + std::to_string(isPresent)); }

    // Waits up to 10 s for a note that the predicate accepts (called with
    // the probe's lock held: it looks at the note only).
    bool waitFor(const std::function<bool(const std::string&)>& accepts) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const std::string& note : m_notes) {
                if (accepts(note))
                    return true;
            }
            return false;
        });
    }
    bool waitFor(const std::string& text) {
        return waitFor([&](const std::string& note) { return note == text; });
    }
    std::vector<std::string> notes() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_notes;
    }
    ZRef<ZCursorImage> lastCursor() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lastCursor;
    }

private:
    void note(const std::string& text) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_notes.push_back(text);
        m_changed.notify_all();
    }

    std::mutex m_lock;  // guards m_notes, m_lastCursor
    std::condition_variable m_changed;
    std::vector<std::string> m_notes;
    ZRef<ZCursorImage> m_lastCursor;
};
