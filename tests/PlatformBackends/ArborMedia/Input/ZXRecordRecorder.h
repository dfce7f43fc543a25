// A recorder client for input tests: through the X RECORD extension it sees,
// in the server's own order, every device event the server makes (keys,
// buttons, motion) and every keyboard-mapping change any client asks for.
// Key events are named by the key symbol their keycode had at that moment,
// so a character typed on a keycode remapped for an instant still reads
// right. mark() returns what happened since the last mark, waiting (with a
// deadline) for the server to have handled everything sent before it.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ZXRecordRecorder {
public:
    // False when the displays or the extension are missing.
    bool start(const std::string& displayName) {
        m_control = XOpenDisplay(displayName.c_str());
        m_data = XOpenDisplay(displayName.c_str());
        m_marker = XOpenDisplay(displayName.c_str());
        if (!m_control || !m_data || !m_marker)
            return false;
        int major = 0, minor = 0;
        if (!XRecordQueryVersion(m_control, &major, &minor))
            return false;
        readKeymap();
        XRecordRange* ranges[2] = {XRecordAllocRange(), XRecordAllocRange()};
        ranges[0]->device_events.first = KeyPress;
        ranges[0]->device_events.last = MotionNotify;
        ranges[0]->core_requests.first = X_ChangeKeyboardMapping;
        ranges[0]->core_requests.last = X_ChangeKeyboardMapping;
        ranges[1]->core_requests.first = X_Bell;
        ranges[1]->core_requests.last = X_Bell;
        XRecordClientSpec clients = XRecordAllClients;
        m_context = XRecordCreateContext(m_control, 0, &clients, 1, ranges, 2);
        XFree(ranges[0]);
        XFree(ranges[1]);
        if (!m_context)
            return false;
        XSync(m_control, False);
        m_thread = std::thread([this] { XRecordEnableContext(m_data, m_context, &ZXRecordRecorder::intercept,
                                                             reinterpret_cast<XPointer>(this)); });
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_isRecording; });
    }

    ~ZXRecordRecorder() {
        if (m_thread.joinable()) {
            XRecordDisableContext(m_control, m_context);
            XSync(m_control, False);
            m_thread.join();
        }
        if (m_context)
            XRecordFreeContext(m_control, m_context);
        if (m_data)
            XCloseDisplay(m_data);
        if (m_control)
            XCloseDisplay(m_control);
        if (m_marker)
            XCloseDisplay(m_marker);
    }

    // What the server did since the last mark, "; "-separated: "motion x,y",
    // "button n down", "key <keysym name> up", "mapping".
    std::string mark() {
        size_t wanted;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            wanted = m_marks + 1;
        }
        XBell(m_marker, 0);
        // A request with a reply makes the server flush its output, and
        // with it the recorded data.
        XSync(m_marker, False);
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_marks >= wanted; }))
            return "<no mark within 10 s>";
        std::string text = joinedLocked();
        m_events.clear();
        return text;
    }

    // What the server did since the last mark, once it contains the text
    // (without waiting for a mark), or when the seconds have passed.
    std::string waitFor(const std::string& text, double seconds) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                           [&] { return joinedLocked().find(text) != std::string::npos; });
        std::string joined = joinedLocked();
        m_events.clear();
        return joined;
    }

private:
    std::string joinedLocked() const {
        std::string text;
        for (const std::string& event : m_events)
            text += (text.empty() ? "" : "; ") + event;
        return text;
    }

    void readKeymap() {
        int minKeycode = 0, maxKeycode = 0, perKeycode = 0;
        XDisplayKeycodes(m_control, &minKeycode, &maxKeycode);
        KeySym* map = XGetKeyboardMapping(m_control, static_cast<KeyCode>(minKeycode),
                                          maxKeycode - minKeycode + 1, &perKeycode);
        for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode)
            m_firstSymbol[keycode] = map ? map[(keycode - minKeycode) * perKeycode] : NoSymbol;
        if (map)
            XFree(map);
    }

    std::string symbolName(int keycode) {
        KeySym symbol = m_firstSymbol[keycode];
        char text[32];
        if ((symbol & 0xFF000000) == 0x01000000) {
            // Named here: Xlib makes such names on the heap and never frees them.
            std::snprintf(text, sizeof text, "U+%lX", symbol & 0xFFFFFF);
            return text;
        }
        const char* name = symbol == NoSymbol ? nullptr : XKeysymToString(symbol);
        if (name)
            return name;
        std::snprintf(text, sizeof text, "0x%lx", symbol);
        return text;
    }

    static void intercept(XPointer self, XRecordInterceptData* data) {
        static_cast<ZXRecordRecorder*>(static_cast<void*>(self))->take(data);
        XRecordFreeData(data);
    }

    void take(XRecordInterceptData* data) {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto* bytes = reinterpret_cast<const uint8_t*>(data->data);
        if (data->category == XRecordStartOfData) {
            m_isRecording = true;
        } else if (data->category == XRecordFromServer) {
            uint8_t type = bytes[0] & 0x7F;
            uint8_t detail = bytes[1];
            char line[64];
            if (type == KeyPress || type == KeyRelease) {
                m_events.push_back("key " + symbolName(detail) + (type == KeyPress ? " down" : " up"));
            } else if (type == ButtonPress || type == ButtonRelease) {
                std::snprintf(line, sizeof line, "button %u %s", detail, type == ButtonPress ? "down" : "up");
                m_events.push_back(line);
            } else if (type == MotionNotify) {
                int16_t x, y;
                std::memcpy(&x, bytes + 20, 2);
                std::memcpy(&y, bytes + 22, 2);
                std::snprintf(line, sizeof line, "motion %d,%d", x, y);
                m_events.push_back(line);
            }
        } else if (data->category == XRecordFromClient) {
            if (bytes[0] == X_Bell) {
                ++m_marks;
            } else if (bytes[0] == X_ChangeKeyboardMapping) {
                // count, length, first keycode, symbols per keycode, pad, symbols
                int count = bytes[1];
                int first = bytes[4];
                int perKeycode = bytes[5];
                for (int i = 0; i < count && perKeycode > 0; ++i) {
                    uint32_t symbol;
                    std::memcpy(&symbol, bytes + 8 + 4 * (i * perKeycode), 4);
                    m_firstSymbol[first + i] = symbol;
                }
                m_events.push_back("mapping");
            }
        }
        m_changed.notify_all();
    }

    Display* m_control = nullptr;  // test thread: the context
    Display* m_marker = nullptr;   // test thread: the marks (the recording
                                   // client's own requests are not recorded)
    Display* m_data = nullptr;     // the recording thread's
    XRecordContext m_context = 0;
    std::thread m_thread;
    std::mutex m_lock;  // guards what follows
    std::condition_variable m_changed;
    bool m_isRecording = false;
    size_t m_marks = 0;
    std::vector<std::string> m_events;
    std::map<int, KeySym> m_firstSymbol;  // the keymap as the recording saw it, first level
};
