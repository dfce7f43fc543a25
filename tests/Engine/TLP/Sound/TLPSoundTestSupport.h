// Helpers of the sound channel tests: a capture source the test drives, a
// clock the test sets, and PCM samples.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborMedia/Audio/ZAudioIn.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "Engine/TLP/TLPClock.h"

namespace TLPSoundTest {

// A capture source offering fixed types. The test delivers samples and state
// codes on its own thread; it records what its owner asked.
class FakeAudioIn : public ZAudioIn {
public:
    static constexpr char kClassName[] = "FakeAudioIn";
    ZClassName className() const override { return kClassName; }
    static ZRef<FakeAudioIn> create(std::vector<ZRef<ZMediaType>> types) {
        ZRef<FakeAudioIn> source(new FakeAudioIn);
        source->m_types = std::move(types);
        return source;
    }

    ZResult setDevice(ZAudioDevice*) override { return kZOK; }
    ZRef<ZArray> outputTypes() override {
        std::vector<ZRef<ZObject>> types(m_types.begin(), m_types.end());
        return ZArray::arrayWithVector(types);
    }
    ZResult setOutputType(ZMediaType* type) override {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (refusedSetOutputTypes > 0) {
            --refusedSetOutputTypes;
            return kZErrFail;
        }
        outputType.reset(type);
        return kZOK;
    }
    ZResult setPlayState(int32_t state) override {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        playStates.push_back(state);
        return kZOK;
    }

    // Performs the owner's selectors as a capture thread would.
    void deliver(ZMediaSample* sample) {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_sampleCallbacks.fire(this, sample);
    }
    void deliverState(int32_t code) { m_stateCallbacks.fire(this, code); }

    std::vector<int32_t> states() {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        return playStates;
    }

    int refusedSetOutputTypes = 0;  // so many setOutputType calls fail first
    ZRef<ZMediaType> outputType;
    std::vector<int32_t> playStates;

protected:
    FakeAudioIn() = default;
    ~FakeAudioIn() override = default;

private:
    std::vector<ZRef<ZMediaType>> m_types;
};

// Keeps what a capture source tells its owner; tests wait on it with a
// deadline.
class CaptureCollector : public ZObject {
public:
    static constexpr char kClassName[] = "CaptureCollector";
    ZClassName className() const override { return kClassName; }
    static ZRef<CaptureCollector> create() { return ZRef<CaptureCollector>(new CaptureCollector); }

    void attach(ZAudioIn& source) {
        source.sampleCallbacks().add(ZSelector::createWithMethod(this, &CaptureCollector::onSample));
        source.stateCallbacks().add(ZSelector::createWithMethod(this, &CaptureCollector::onState));
    }
    void onSample(ZAudioIn*, ZMediaSample* sample) {
        std::lock_guard<std::mutex> guard(m_lock);
        ++samples;
        const ZMediaSampleBuffer* buffer = sample->buffer();
        for (uint64_t i = 0; buffer && i < buffer->length(); ++i)
            nonZeroBytes += buffer->bytes()[i] != 0;
        m_changed.notify_all();
    }
    void onState(ZAudioIn*, int32_t code) {
        std::lock_guard<std::mutex> guard(m_lock);
        codes.push_back(code);
        m_changed.notify_all();
    }
    // Waits up to the seconds until the predicate holds (read under the lock).
    template <typename Predicate>
    bool waitFor(double seconds, Predicate predicate) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return predicate(*this); });
    }

    // Read through waitFor, or once the source is quiet.
    uint64_t samples = 0;
    uint64_t nonZeroBytes = 0;
    std::vector<int32_t> codes;

private:
    std::mutex m_lock;  // guards the counts
    std::condition_variable m_changed;
};

// A clock standing where the test puts it, microseconds.
class ManualClock : public TLPClock {
public:
    static ZRef<ManualClock> create() { return ZRef<ManualClock>(new ManualClock); }
    int64_t nowMicroseconds() override { return now.load(); }
    std::atomic<int64_t> now{1000000};

protected:
    ManualClock() = default;
    ~ManualClock() override = default;
};

// Interleaved 16-bit PCM of the type: frames of a square wave (value, then
// -value), or silence for value 0.
inline ZRef<ZMediaSample> pcmSample(ZMediaType* type, uint64_t frames, int16_t value, double timestamp) {
    const int32_t channels = type->intForKey(kZMediaTypeChannels);
    const int32_t bytesPerValue = type->intForKey(kZMediaTypeDepthBits) / 8;
    std::vector<uint8_t> bytes(frames * static_cast<uint64_t>(channels * bytesPerValue), 0);
    for (uint64_t frame = 0; frame < frames && value != 0; ++frame) {
        const int16_t v = (frame / 24) % 2 ? value : static_cast<int16_t>(-value);
        for (int32_t c = 0; c < channels; ++c) {
            uint8_t* at = bytes.data() + (frame * static_cast<uint64_t>(channels) + static_cast<uint64_t>(c)) *
                                             static_cast<uint64_t>(bytesPerValue);
            // The top two bytes of each value carry the 16 bits (little endian).
            at[bytesPerValue - 2] = static_cast<uint8_t>(v & 0xff);
            at[bytesPerValue - 1] = static_cast<uint8_t>((v >> 8) & 0xff);
        }
    }
    return ZMediaSample::sampleWithBytes(type, bytes.data(), bytes.size(), 0, timestamp, nullptr);
}

}  // namespace TLPSoundTest
