#include "Engine/TLP/Sound/TLPAudioInSplitter.h"

#include <algorithm>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborMedia/Audio/ZAudioDevice.h"
#include "ArborMedia/Audio/ZAudioIn.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "Engine/TLP/Sound/TLPSoundSwitcher.h"
#include "Engine/TLP/Sound/TLPSplitterAudioIn.h"

Z_DEFINE_CLASS_NAME(TLPAudioInSplitter);
Z_REGISTER_CLASS(TLPAudioInSplitter, &TLPAudioInSplitter::create);

namespace {
constexpr char kTag[] = "TLPAudioInSplitter";
}  // namespace

// The target of the base's selectors: hands each callback to the splitter
// while it is attached. detach waits for a callback in progress, so after it
// none reaches the splitter. Any thread; m_lock is taken before the
// splitter's.
class TLPAudioInSplitterRelay : public ZObject {
public:
    static constexpr char kClassName[] = "TLPAudioInSplitterRelay";
    ZClassName className() const override { return kClassName; }
    explicit TLPAudioInSplitterRelay(TLPAudioInSplitter* splitter) : m_splitter(splitter) {}

    void baseDidCaptureSample(ZAudioIn* base, ZMediaSample* sample) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_splitter)
            m_splitter->baseDidCaptureSample(base, sample);
    }
    void baseDidChangeState(ZAudioIn* base, int32_t code) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_splitter)
            m_splitter->baseDidChangeState(base, code);
    }
    void detach() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_splitter = nullptr;
    }

private:
    std::mutex m_lock;                    // guards m_splitter; held through each callback
    TLPAudioInSplitter* m_splitter;       // our owner, cleared by detach
};

ZRef<ZObject> TLPAudioInSplitter::create() { return ZRef<ZObject>(new TLPAudioInSplitter); }

TLPAudioInSplitter::TLPAudioInSplitter() : m_relay(new TLPAudioInSplitterRelay(this)) {}

TLPAudioInSplitter::~TLPAudioInSplitter() {
    // No callback reaches this object from here on; a base still running is
    // stopped, since no consumer is left to hear it.
    m_relay->detach();
    if (m_baseAudioIn) {
        m_baseAudioIn->sampleCallbacks().removeCallbacksForTarget(m_relay.get());
        m_baseAudioIn->stateCallbacks().removeCallbacksForTarget(m_relay.get());
        if (m_isBaseRunning)
            (void)ZCheckResult(m_baseAudioIn->setPlayState(kZAudioInStopped));  // logged; the base goes anyway
    }
}

void* TLPAudioInSplitter::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPAudioInSplitter, ZObject>(this, name);
}

ZRef<ZAudioIn> TLPAudioInSplitter::makeBaseAudioIn() { return ZCreateInstance<ZAudioIn>(); }

bool TLPAudioInSplitter::isBaseRunning() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_isBaseRunning;
}

uint64_t TLPAudioInSplitter::consumerCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_consumers.size();
}

bool TLPAudioInSplitter::startBaseLocked() {
    ZLog(kTag, nullptr, 3, "creating base AudioIn.");
    if (m_baseAudioIn) {
        m_baseAudioIn->sampleCallbacks().removeCallbacksForTarget(m_relay.get());
        m_baseAudioIn->stateCallbacks().removeCallbacksForTarget(m_relay.get());
    }
    m_baseAudioIn = makeBaseAudioIn();
    if (!m_baseAudioIn) {
        ZLog(kTag, nullptr, 3, "base audio in fail");
        return false;
    }
    m_baseAudioIn->sampleCallbacks().add(
        ZSelector::createWithMethod(m_relay.get(), &TLPAudioInSplitterRelay::baseDidCaptureSample));
    m_baseAudioIn->stateCallbacks().add(
        ZSelector::createWithMethod(m_relay.get(), &TLPAudioInSplitterRelay::baseDidChangeState));
    ZRef<TLPSoundSwitcher> switcher = TLPSoundSwitcher::shared();
    const ZResult switched = switcher ? switcher->switchOn(m_device) : ZResult(kZErrFail);
    if (switched.failed()) {
        ZLog(kTag, nullptr, 3, "audio switcher error %d", static_cast<int>(switched.code()));
        ZLog(kTag, nullptr, 3, "base audio in fail");
        return false;
    }
    ZResult result = m_baseAudioIn->setDevice(m_device.get());
    if (result.ok()) {
        m_sharedType = nullptr;
        ZRef<ZArray> types = m_baseAudioIn->outputTypes();
        for (uint64_t i = 0; types && i < types->count() && !m_sharedType; ++i) {
            const ZMediaType* type = ZConformsTo<ZMediaType>(types->objectAtIndexUnretained(i));
            if (!type || type->intForKey(kZMediaTypeChannels) <= 1)
                continue;
            const int32_t rate = type->intForKey(kZMediaTypeSampleRate);
            if (rate == 48000 || rate == 44100)
                m_sharedType = ZMediaType::pcmType(2, rate, type->intForKey(kZMediaTypeDepthBits));
        }
        if (!m_sharedType) {
            ZLog(kTag, nullptr, 3, "no suitable pcm type is found");
            result = kZErrFail;
        } else {
            result = m_baseAudioIn->setOutputType(m_sharedType.get());
        }
    }
    if (result.ok()) {
        ZLog(kTag, nullptr, 3, "starting playback");
        m_isBaseRunning = true;
        result = m_baseAudioIn->setPlayState(kZAudioInPlaying);
        if (result.failed())
            m_isBaseRunning = false;
    }
    if (result.failed()) {
        ZLog(kTag, nullptr, 3, "base audio in fail");
        switcher->switchOff();
        return false;
    }
    return true;
}

ZRef<TLPSplitterAudioIn> TLPAudioInSplitter::createAudioIn() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_consumers.empty() && m_isBaseRunning) {
        // The last consumer has gone but the base has not called back yet:
        // it still runs with the shared type and serves this consumer, where
        // a new base would leave it running with no one to stop it.
        ZRef<TLPSoundSwitcher> switcher = TLPSoundSwitcher::shared();
        if (!switcher || switcher->switchOn(m_device).failed())
            return nullptr;
    } else if (!m_consumers.empty()) {
        if (!m_device) {
            ZLog(kTag, nullptr, 3, "don't have switcher");
            return nullptr;
        }
        ZRef<TLPSoundSwitcher> switcher = TLPSoundSwitcher::shared();
        if (!switcher || switcher->switchOn(m_device).failed())
            return nullptr;
    } else if (!startBaseLocked()) {
        return nullptr;
    }
    ZRef<TLPSplitterAudioIn> consumer = TLPSplitterAudioIn::create(this, m_sharedType.get());
    m_consumers.push_back(consumer.get());
    return consumer;
}

void TLPAudioInSplitter::removeAudioIn(TLPSplitterAudioIn* consumer) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = std::find(m_consumers.begin(), m_consumers.end(), consumer);
    if (found == m_consumers.end())
        return;
    m_consumers.erase(found);
    if (ZRef<TLPSoundSwitcher> switcher = TLPSoundSwitcher::shared())
        switcher->switchOff();
}

void TLPAudioInSplitter::baseDidCaptureSample(ZAudioIn*, ZMediaSample* sample) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (TLPSplitterAudioIn* consumer : m_consumers) {
        if (consumer->playState() == kZAudioInPlaying)
            consumer->sampleCallbacks().fire(consumer, sample);
    }
    idleCheckLocked();
}

void TLPAudioInSplitter::baseDidChangeState(ZAudioIn*, int32_t code) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (TLPSplitterAudioIn* consumer : m_consumers)
        consumer->stateCallbacks().fire(consumer, code);
    idleCheckLocked();
}

void TLPAudioInSplitter::idleCheckLocked() {
    if (!m_consumers.empty() || !m_isBaseRunning)
        return;
    ZLog(kTag, nullptr, 3, "stopping playback");
    m_isBaseRunning = false;
    ZRef<ZAudioIn> base = std::move(m_baseAudioIn);
    base->sampleCallbacks().removeCallbacksForTarget(m_relay.get());
    base->stateCallbacks().removeCallbacksForTarget(m_relay.get());
    (void)ZCheckResult(base->setPlayState(kZAudioInStopped));  // logged; the base is let go anyway
}
