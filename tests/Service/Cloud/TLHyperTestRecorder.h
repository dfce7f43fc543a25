// The broker's reports as a test sees them, and exact reads from the
// streams it hands over.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "Service/Cloud/TLHyperConnection.h"

namespace hyper_test {

// Records the broker's reports; written on the loop thread, read by the test.
class HyperRecorder : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<HyperRecorder> create() { return ZRef<HyperRecorder>(new HyperRecorder); }
    void* conformsTo(ZClassName name) override { return ZConformsToChain<HyperRecorder, ZObject>(this, name); }

    void established(TLHyperConnection* connection, ZInputStream* input, ZOutputStream* output) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(std::string("established ") + connection->modeName());
        this->input.reset(input);
        this->output.reset(output);
        changed.notify_all();
    }
    void failed(TLHyperConnection*, int32_t code) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back("failed " + std::to_string(code));
        changed.notify_all();
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }

    // Waits until the broker has reported, up to the bound.
    bool waitForReport(std::chrono::seconds bound = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, bound, [this] { return !events.empty(); });
    }
    // The first report, "none" when there was none within the bound.
    std::string first(std::chrono::seconds bound = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, bound, [this] { return !events.empty(); }) ? events.front() : "none";
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
    ZRef<ZInputStream> input;
    ZRef<ZOutputStream> output;

private:
    HyperRecorder() = default;
    ~HyperRecorder() override = default;
};

inline const char HyperRecorder::kClassName[] = "HyperRecorder";

// Reads exactly count bytes from the stream, waiting on the stream up to
// the bound.
inline std::string readExactly(ZInputStream* input, size_t count,
                               std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::string text(count, '\0');
    uint64_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (got < count) {
        const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        uint64_t n = 0;
        if (left <= 0 || !input->waitForData(left).ok() || !input->read(text.data() + got, count - got, n).ok())
            break;
        got += n;
    }
    text.resize(got);
    return text;
}

}  // namespace hyper_test
