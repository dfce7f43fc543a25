// Helpers for the task tests: an observer that records every report of a
// task and lets the test wait for them (with a deadline), and readers of the
// result dictionaries.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Shared/Tasks/TLATask.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZTestStrings.h"

struct TLATaskReport {
    ZRef<ZDictionary> result;
    bool finished = false;
    std::string thread;  // the reporting thread's name

    int64_t number(const char* key) const {
        ZRef<ZNumber> value = result ? result->numberForKey(ZString::constant(key).get()) : nullptr;
        return value ? value->longLongValue() : INT64_MIN;
    }
    bool has(const char* key) const { return result && result->objectForKey(ZString::constant(key).get()); }
    std::string output() const {
        ZRef<ZData> data = result ? result->objectForKeyOfClass<ZData>(ZString::constant("output").get()) : nullptr;
        return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length()) : std::string();
    }
};

class TLATaskRecorder : public ZObject {
public:
    static ZRef<TLATaskRecorder> create() { return ZRef<TLATaskRecorder>(new TLATaskRecorder); }
    void observe(TLATask* task) {
        task->progressObservers.add(ZSelector::createWithMethod(this, &TLATaskRecorder::note));
    }
    // Starts the task with the parameters, observed.
    void start(TLATask* task, ZDictionary* params) {
        observe(task);
        task->startWithParams(params, TLATask::kStartTimeout);
    }

    std::vector<TLATaskReport> reports() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_reports;
    }
    // Whether a finished report came within the seconds.
    bool waitForFinished(double seconds = 30.0) {
        return waitFor([this] { return hasFinishedLocked(); }, seconds);
    }
    bool waitForCount(size_t count, double seconds = 30.0) {
        return waitFor([this, count] { return m_reports.size() >= count; }, seconds);
    }
    // Starts the task and waits for its finished report, which it answers.
    TLATaskReport run(TLATask* task, ZDictionary* params) {
        start(task, params);
        EXPECT_TRUE(waitForFinished());
        std::vector<TLATaskReport> all = reports();
        return all.empty() ? TLATaskReport() : all.back();
    }

private:
    void note(TLATask*, ZDictionary* result, bool finished) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_reports.push_back(TLATaskReport{ZRef<ZDictionary>(result), finished, ZThread::currentThreadName()});
        m_changed.notify_all();
    }
    bool hasFinishedLocked() {
        for (const TLATaskReport& report : m_reports)
            if (report.finished)
                return true;
        return false;
    }
    template <typename Predicate>
    bool waitFor(Predicate predicate, double seconds) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::duration<double>(seconds), predicate);
    }

    std::mutex m_lock;  // guards m_reports
    std::condition_variable m_changed;
    std::vector<TLATaskReport> m_reports;
};

// A dictionary of string keys and values (numbers as ints) for parameters.
inline ZRef<ZMutableDictionary> TLATestParams(std::initializer_list<std::pair<const char*, ZRef<ZObject>>> pairs) {
    ZRef<ZMutableDictionary> params = ZMutableDictionary::dictionary();
    for (const auto& [key, value] : pairs)
        EXPECT_TRUE(params->setObjectForKey(value.get(), ZString::constant(key).get()).ok());
    return params;
}
inline ZRef<ZObject> TLATestText(const std::string& text) { return ZRef<ZObject>(ZTestString(text).get()); }
inline ZRef<ZObject> TLATestNumber(int64_t value) { return ZRef<ZObject>(ZNumber::numberWithLongLong(value).get()); }
