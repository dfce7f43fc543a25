// A run loop for tests of timer rules on an injected clock: sources, queued
// selectors and host-name resolutions go to a real run loop (so sockets and
// streams work), while timers are kept here on a clock that only the test
// moves (advance). Due timers fire in the order of their due times, on the
// thread that calls advance, with (this loop, timer id), as the real loop
// performs them.
#pragma once

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"

class ZManualTimerRunLoop : public ZRunLoop {
public:
    static constexpr char kClassName[] = "ZManualTimerRunLoop";
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override {
        return name == kClassName ? static_cast<ZManualTimerRunLoop*>(this) : ZRunLoop::conformsTo(name);
    }

    static ZRef<ZManualTimerRunLoop> create(ZRunLoop* inner) {
        return inner ? ZRef<ZManualTimerRunLoop>(new ZManualTimerRunLoop(inner)) : nullptr;
    }

    ZResult runUntil(double seconds) override { return m_inner->runUntil(seconds); }
    ZResult run() override { return m_inner->run(); }
    void stop() override { m_inner->stop(); }
    ZResult performSelector(ZRef<ZSelector> selector, bool runNow) override {
        return m_inner->performSelector(std::move(selector), runNow);
    }
    ZResult performSelectorAfterDelay(ZRef<ZSelector> selector, double seconds) override {
        return m_inner->performSelectorAfterDelay(std::move(selector), seconds);
    }
    int64_t sourceCount() override { return m_inner->sourceCount(); }
    ZResult addSource(MRunLoopSource* source, ZRef<ZSelector> handler, uint32_t event, const char* tag) override {
        return m_inner->addSource(source, std::move(handler), event, tag);
    }
    ZResult removeSource(MRunLoopSource* source, uint32_t event) override { return m_inner->removeSource(source, event); }
    int64_t resolveAsync(ZString* host, ZRef<ZSelector> completion, const char* tag) override {
        return m_inner->resolveAsync(host, std::move(completion), tag);
    }
    void cancelResolve(int64_t resolveId) override { m_inner->cancelResolve(resolveId); }

    int64_t timerCount() override {
        std::lock_guard<std::mutex> guard(m_timerLock);
        return static_cast<int64_t>(m_timers.size());
    }
    int64_t addTimer(ZRef<ZSelector> callback, double interval, bool repeats, const char* tag) override {
        if (!callback)
            return -1;
        std::lock_guard<std::mutex> guard(m_timerLock);
        m_timers.push_back({m_nextId, m_now + interval, interval, repeats, tag, std::move(callback)});
        return m_nextId++;
    }
    void removeTimer(int64_t timerId) override {
        ZRef<ZSelector> removed;  // released after the lock is left
        std::lock_guard<std::mutex> guard(m_timerLock);
        auto it = std::find_if(m_timers.begin(), m_timers.end(), [&](const Timer& t) { return t.id == timerId; });
        if (it != m_timers.end()) {
            removed = std::move(it->callback);
            m_timers.erase(it);
        }
    }

    // Pending timers with the tag (compared as text).
    int timersTagged(const char* tag) {
        std::lock_guard<std::mutex> guard(m_timerLock);
        return static_cast<int>(std::count_if(m_timers.begin(), m_timers.end(), [&](const Timer& t) {
            return t.tag && tag && std::strcmp(t.tag, tag) == 0;
        }));
    }
    double now() {
        std::lock_guard<std::mutex> guard(m_timerLock);
        return m_now;
    }
    // Moves the clock on and fires every timer due by then.
    void advance(double seconds) {
        double target;
        {
            std::lock_guard<std::mutex> guard(m_timerLock);
            target = m_now + seconds;
        }
        for (;;) {
            ZRef<ZSelector> callback;
            int64_t id = -1;
            {
                std::lock_guard<std::mutex> guard(m_timerLock);
                auto due = std::min_element(m_timers.begin(), m_timers.end(),
                                            [](const Timer& a, const Timer& b) { return a.due < b.due; });
                if (due == m_timers.end() || due->due > target) {
                    m_now = target;
                    return;
                }
                m_now = due->due;
                id = due->id;
                callback = due->callback;
                if (due->repeats)
                    due->due += due->interval > 0 ? due->interval : 1e-9;
                else
                    m_timers.erase(due);
            }
            callback->retainTarget();
            callback->perform(static_cast<MObject*>(this), static_cast<int32_t>(id));
            callback->releaseTarget();
        }
    }

protected:
    explicit ZManualTimerRunLoop(ZRunLoop* inner) : m_inner(inner) {}
    ~ZManualTimerRunLoop() override = default;

private:
    struct Timer {
        int64_t id;
        double due;
        double interval;
        bool repeats;
        const char* tag;
        ZRef<ZSelector> callback;
    };
    const ZRef<ZRunLoop> m_inner;
    std::mutex m_timerLock;  // guards m_timers, m_now, m_nextId
    std::vector<Timer> m_timers;
    double m_now = 0;
    int64_t m_nextId = 1;
};
