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
// splitter's. A base the splitter lets go is stopped after m_lock is
// released: a base's state callbacks come without its lock held, and
// stopping it takes that lock, which its sample callbacks hold around m_lock.
class TLPAudioInSplitterRelay : public ZObject {
public:
    static constexpr char kClassName[] = "TLPAudioInSplitterRelay";
    ZClassName className() const override { return kClassName; }
    explicit TLPAudioInSplitterRelay(TLPAudioInSplitter* splitter) : m_splitter(splitter) {}

    void baseDidCaptureSample(ZAudioIn* base, ZMediaSample* sample) {
        ZRef<ZAudioIn> idle;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_splitter)
                idle = m_splitter->baseDidCaptureSample(base, sample);
        }
        stopIdleBase(idle.get());
    }
    void baseDidChangeState(ZAudioIn* base, int32_t code) {
        ZRef<ZAudioIn> idle;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_splitter)
                idle = m_splitter->baseDidChangeState(base, code);
        }
        stopIdleBase(idle.get());
    }
    void detach() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_splitter = nullptr;
    }

private:
    // Stops a base no consumer uses any more (null: nothing to do).
    void stopIdleBase(ZAudioIn* base) {
        if (!base)
            return;
        ZLog(kTag, nullptr, kZLogDebug, "stopping playback");
        base->sampleCallbacks().removeCallbacksForTarget(this);
        base->stateCallbacks().removeCallbacksForTarget(this);
        (void)ZCheckResult(base->setPlayState(kZAudioInStopped));  // logged; the base is let go anyway
    }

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

ZRef<TLPSplitterAudioIn> TLPAudioInSplitter::startBase() {
    ZLog(kTag, nullptr, kZLogDebug, "creating base AudioIn.");
    ZRef<ZAudioIn> previous;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        previous = std::move(m_baseAudioIn);
    }
    if (previous) {
        previous->sampleCallbacks().removeCallbacksForTarget(m_relay.get());
        previous->stateCallbacks().removeCallbacksForTarget(m_relay.get());
    }
    // Nobody else sees the new base until it plays: it is set up with no
    // lock of ours held.
    ZRef<ZAudioIn> base = makeBaseAudioIn();
    if (!base) {
        ZLog(kTag, nullptr, kZLogDebug, "base audio in fail");
        return nullptr;
    }
    base->sampleCallbacks().add(
        ZSelector::createWithMethod(m_relay.get(), &TLPAudioInSplitterRelay::baseDidCaptureSample));
    base->stateCallbacks().add(
        ZSelector::createWithMethod(m_relay.get(), &TLPAudioInSplitterRelay::baseDidChangeState));
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_baseAudioIn = base;
    }
    ZRef<TLPSoundSwitcher> switcher = TLPSoundSwitcher::shared();
    ZRef<ZAudioDevice> device;
    const ZResult switched = switcher ? switcher->switchOn(device) : ZResult(kZErrFail);
    if (switched.failed()) {
        ZLog(kTag, nullptr, kZLogDebug, "audio switcher error %d", static_cast<int>(switched.code()));
        ZLog(kTag, nullptr, kZLogDebug, "base audio in fail");
        return nullptr;
    }
    ZRef<ZMediaType> sharedType;
    ZResult result = base->setDevice(device.get());
    if (result.ok()) {
        ZRef<ZArray> types = base->outputTypes();
        for (uint64_t i = 0; types && i < types->count() && !sharedType; ++i) {
            const ZMediaType* type = ZConformsTo<ZMediaType>(types->objectAtIndexUnretained(i));
            if (!type || type->intForKey(kZMediaTypeChannels) <= 1)
                continue;
            const int32_t rate = type->intForKey(kZMediaTypeSampleRate);
            if (rate == 48000 || rate == 44100)
                sharedType = ZMediaType::pcmType(2, rate, type->intForKey(kZMediaTypeDepthBits));
        }
        if (!sharedType) {
            ZLog(kTag, nullptr, kZLogDebug, "no suitable pcm type is found");
            result = kZErrFail;
        } else {
            result = base->setOutputType(sharedType.get());
        }
    }
    ZRef<TLPSplitterAudioIn> consumer;
    if (result.ok()) {
        ZLog(kTag, nullptr, kZLogDebug, "starting playback");
        // The consumer is in the list before the base plays, so that its
        // first state code reaches it and no idle check stops the base.
        consumer = TLPSplitterAudioIn::create(this, sharedType.get());
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_device = device;
            m_sharedType = sharedType;
            m_isBaseRunning = true;
            m_consumers.push_back(consumer.get());
        }
        result = base->setPlayState(kZAudioInPlaying);
        if (result.failed()) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_isBaseRunning = false;
            m_consumers.erase(std::find(m_consumers.begin(), m_consumers.end(), consumer.get()));
        }
    }
    if (result.failed()) {
        ZLog(kTag, nullptr, kZLogDebug, "base audio in fail");
        // Out of the list, so its going switches nothing off: that is done
        // once here.
        consumer = nullptr;
        switcher->switchOff();
        return nullptr;
    }
    return consumer;
}

ZRef<TLPSplitterAudioIn> TLPAudioInSplitter::createAudioIn() {
    // One consumer is made at a time; the capture is never called with
    // m_lock held, since its callbacks take m_lock with the capture's own
    // lock held.
    std::lock_guard<std::mutex> making(m_makingLock);
    ZRef<ZAudioDevice> device;
    bool isJoining = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_isBaseRunning) {
            // Started below, without m_lock.
        } else if (!m_consumers.empty() && !m_device) {
            ZLog(kTag, nullptr, kZLogDebug, "don't have switcher");
            return nullptr;
        } else {
            // The base runs, for other consumers or, after the last one
            // left, until its next callback: it serves this consumer too,
            // where a new base would leave it running with no one to stop
            // it. Until the switcher answers, no idle check stops it.
            ++m_joiningCount;
            isJoining = true;
            device = m_device;
        }
    }
    if (!isJoining)
        return startBase();
    ZRef<TLPSoundSwitcher> switcher = TLPSoundSwitcher::shared();
    const bool isSwitchedOn = switcher && switcher->switchOn(device).ok();
    std::lock_guard<std::mutex> guard(m_lock);
    --m_joiningCount;
    if (!isSwitchedOn)
        return nullptr;
    m_device = device;
    ZRef<TLPSplitterAudioIn> consumer = TLPSplitterAudioIn::create(this, m_sharedType.get());
    m_consumers.push_back(consumer.get());
    return consumer;
}

void TLPAudioInSplitter::removeAudioIn(TLPSplitterAudioIn* consumer) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = std::find(m_consumers.begin(), m_consumers.end(), consumer);
        if (found == m_consumers.end())
            return;
        m_consumers.erase(found);
    }
    if (ZRef<TLPSoundSwitcher> switcher = TLPSoundSwitcher::shared())
        switcher->switchOff();
}

ZRef<ZAudioIn> TLPAudioInSplitter::baseDidCaptureSample(ZAudioIn*, ZMediaSample* sample) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (TLPSplitterAudioIn* consumer : m_consumers) {
        if (consumer->playState() == kZAudioInPlaying)
            consumer->sampleCallbacks().fire(consumer, sample);
    }
    return takeIdleBaseLocked();
}

ZRef<ZAudioIn> TLPAudioInSplitter::baseDidChangeState(ZAudioIn*, int32_t code) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (TLPSplitterAudioIn* consumer : m_consumers)
        consumer->stateCallbacks().fire(consumer, code);
    return takeIdleBaseLocked();
}

ZRef<ZAudioIn> TLPAudioInSplitter::takeIdleBaseLocked() {
    if (!m_consumers.empty() || !m_isBaseRunning || m_joiningCount > 0)
        return nullptr;
    m_isBaseRunning = false;
    return std::move(m_baseAudioIn);
}
