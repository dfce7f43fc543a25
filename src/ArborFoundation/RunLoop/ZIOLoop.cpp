#include "ArborFoundation/RunLoop/ZIOLoop.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/MHostLookup.h"
#include "ArborFoundation/RunLoop/ZSocketPoll.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZIOLoop);
Z_REGISTER_IMPLEMENTATION(ZIOLoop, ZRunLoop, &ZIOLoop::create, 1);

namespace {

constexpr const char* kTag = "ZIOLoop";
// Ready sources taken from one poll; more wait for the next one.
constexpr int32_t kPollPairs = 64;
// The wait while poll sources or timers exist: they cannot wake the poll.
constexpr int64_t kShortWaitMicroseconds = 10'000;
// The wait while nothing but native sources and wake-ups can need the loop
// and no run limit is set: until one of them comes.
constexpr int64_t kNoLimit = -1;
// Iterations whose work takes longer than this are reported.
constexpr int64_t kEpicIterationMicroseconds = 100'000;
// Run limits at or above this many seconds are no limit (and stay clear of
// overflow when turned into microseconds).
constexpr double kUnlimitedSeconds = 9.0e12;

// The monotonic clock: system time changes move neither timers nor limits.
int64_t nowMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}
double nowSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Delays and intervals that are not numbers count as 0.
double finiteOrZero(double seconds) {
    return std::isnan(seconds) ? 0.0 : seconds;
}

const char* tagText(const char* tag) {
    return tag ? tag : "<notag>";
}

uint32_t registeredEvent(uint32_t event) {
    return event == kZRunLoopEventWrite ? kZRunLoopEventWrite : kZRunLoopEventRead;
}

uint32_t otherEvent(uint32_t event) {
    return event == kZRunLoopEventWrite ? kZRunLoopEventRead : kZRunLoopEventWrite;
}

}  // namespace

template <typename Entry>
typename std::list<Entry>::iterator ZIOLoop::EntryList<Entry>::add() {
    if (free.empty())
        live.emplace_front();
    else
        live.splice(live.begin(), free, free.begin());
    return live.begin();
}

template <typename Entry>
void ZIOLoop::EntryList<Entry>::recycle(typename std::list<Entry>::iterator entry) {
    free.splice(free.begin(), live, entry);
}

ZRef<ZObject> ZIOLoop::create() {
    ZRef<ZSocketPoll> pollSet = ZSocketPoll::create();
    if (!pollSet) {
        ZLog(kTag, nullptr, kZLogWarn, "no poll set");
        return nullptr;
    }
    return ZRef<ZObject>(new ZIOLoop(std::move(pollSet)));
}

ZIOLoop::ZIOLoop(ZRef<ZSocketPoll> pollSet) : m_pollSet(std::move(pollSet)) {}

ZIOLoop::~ZIOLoop() {
    // Nobody else holds the loop any more, so nothing runs concurrently; the
    // entries are emptied outside the lists before anything is called.
    std::deque<ZRef<ZSelector>> queued = std::move(m_queuedSelectors);
    std::list<TimerEntry> timers = std::move(m_timerEntries.live);
    std::list<ResolveEntry> resolves = std::move(m_resolveEntries.live);
    for (ZRef<ZSelector>& selector : queued)
        selector->releaseTarget();
    for (ResolveEntry& entry : resolves) {
        entry.resolver->cancel();
        entry.completion->releaseTarget();
    }
    for (TimerEntry& entry : timers) {
        if (entry.selector)
            entry.selector->releaseTarget();
    }
    // Native sources are not taken out of the poll set one by one: it
    // releases its own references when it goes.
}

void* ZIOLoop::conformsTo(ZClassName name) { return ZConformsToChain<ZIOLoop, ZRunLoop>(this, name); }

bool ZIOLoop::isStopped() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_isStopped;
}

// MARK: Running

ZResult ZIOLoop::runUntil(double seconds) {
    // A handler may drop the last other reference while the loop runs.
    ZRef<ZIOLoop> self(this);
    Lock lock(m_lock);
    int64_t limit = 0;
    if (seconds > 0 && seconds < kUnlimitedSeconds) {
        limit = static_cast<int64_t>(seconds * 1'000'000);
        // A positive limit below a microsecond is still a limit.
        if (limit < 1)
            limit = 1;
    }
    const int64_t start = nowMicroseconds();
    ZResult result = kZOK;
    bool pollAgain = true;
    bool longWait = false;
    ZSocketPollEvent pairs[kPollPairs];

    while (!m_isStopped) {
        // The pass after an eventful one looks again without waiting, for
        // the poll sources, timers and selectors that may be due by then.
        // With none of them there, that pass would find nothing but what the
        // wait below finds at once, so the loop goes straight to the wait.
        if (pollAgain && m_queuedSelectors.empty() && m_timerEntries.live.empty() && m_pollEntries.live.empty()) {
            pollAgain = false;
            longWait = m_pollSet->canWakeUp();
        }
        int64_t wait = 0;
        // Selectors queued since the last pending-work phase (by a timer
        // callback, or by another thread while the loop was busy and so not
        // woken) run without a wait.
        if (!pollAgain && m_queuedSelectors.empty()) {
            wait = kShortWaitMicroseconds;
            // A timer or poll source added after this pass looked at them (by
            // a selector, a timer, or another thread while the loop ran, which
            // does not wake it) needs the short wait as well.
            if (longWait && m_timerEntries.live.empty() && m_pollEntries.live.empty()) {
                // Without a run limit the wait has no limit either: whatever
                // needs the loop wakes it, and a wait with a time-out costs
                // the kernel a timer to arm and cancel on every pass.
                wait = limit > 0 ? std::max<int64_t>(start + limit - nowMicroseconds(), 0) : kNoLimit;
            } else {
                wait = std::max<int64_t>(wait, 0);
            }
        }
        // The poll set asks the sources for their descriptors, so it is never
        // called with the loop's lock held.
        int32_t count = 0;
        // Work handed over while the loop waits wakes it; work handed over
        // while it runs (its own handlers included) is seen before the next
        // wait without a wake-up.
        // A poll that does not wait needs no wake-up.
        const bool waits = wait != 0;
        if (waits)
            ++m_waitingPolls;
        lock.unlock();
        ZResult polled = m_pollSet->poll(pairs, kPollPairs, &count, wait);
        lock.lock();
        if (waits)
            --m_waitingPolls;

        const int64_t t0 = nowMicroseconds();
        if (polled == kZOK) {
            pollAgain = true;
            for (int32_t i = 0; i < count; ++i)
                dispatchLocked(lock, pairs[i].source, pairs[i].events);
        } else if (polled == kZErrEmpty) {
            pollAgain = false;
        } else {
            lock.unlock();
            ZLog(kTag, this, kZLogDebug, "poll %s failed!", m_pollSet->className());
            lock.lock();
            result = polled;
            break;
        }
        const bool firedPoll = checkPollSourcesLocked(lock);
        (void)runQueuedSelectorsLocked(lock);
        const bool timersExist = fireDueTimersLocked(lock);

        const int64_t now = nowMicroseconds();
        if (now - t0 > kEpicIterationMicroseconds) {
            lock.unlock();
            ZLog(kTag, this, kZLogDebug, "epic ioloop iteration %lld ms", static_cast<long long>((now - t0) / 1000));
            lock.lock();
        }
        longWait = !firedPoll && !timersExist && m_pollSet->canWakeUp();
        if (limit > 0 && now - start > limit)
            break;
    }
    return result;
}

void ZIOLoop::stop() {
    std::deque<ZRef<ZSelector>> dropped;
    {
        Lock lock(m_lock);
        if (m_isStopped)
            return;
        m_isStopped = true;
        dropped.swap(m_queuedSelectors);
    }
    ZLog(kTag, this, kZLogDebug, "stop request for runloop %p", static_cast<void*>(this));
    for (ZRef<ZSelector>& selector : dropped)
        selector->releaseTarget();
    m_pollSet->wakeUp();
}

void ZIOLoop::dispatchLocked(Lock& lock, MRunLoopSourceNative* source, uint32_t events) {
    const uint32_t conditions = events & (kZRunLoopEventError | kZRunLoopEventHangUp);
    for (uint32_t event : {kZRunLoopEventRead, kZRunLoopEventWrite}) {
        if (!(events & event))
            continue;
        auto entry = findNativeLocked(source, event);
        if (entry == m_nativeEntries.live.end()) {
            lock.unlock();
            ZLog(kTag, this, kZLogDebug, "{%p} warn: entry not found for %p", static_cast<void*>(this),
                 static_cast<void*>(source));
            lock.lock();
            continue;
        }
        ZRef<ZSelector> handler = entry->handler;
        ZRef<MRunLoopSourceNative> held = entry->source;
        handler->retainTarget();
        lock.unlock();
        handler->perform(static_cast<MObject*>(held.get()), event | conditions);
        handler->releaseTarget();
        handler = nullptr;
        held = nullptr;
        lock.lock();
    }
}

bool ZIOLoop::checkPollSourcesLocked(Lock& lock) {
    for (PollEntry& entry : m_pollEntries.live)
        entry.visited = false;
    bool existed = false;
    // Each call-out frees the lock, so the walk starts over after it; the
    // visited marks keep each source to one question per pass.
    for (;;) {
        auto entry = std::find_if(m_pollEntries.live.begin(), m_pollEntries.live.end(),
                                  [](const PollEntry& e) { return !e.visited && e.source; });
        if (entry == m_pollEntries.live.end())
            return existed;
        entry->visited = true;
        existed = true;
        ZRef<MRunLoopSourcePoll> source = entry->source;
        const uint32_t event = entry->event;
        // The source answers without the loop's lock: it may take its own.
        lock.unlock();
        const uint32_t ready = source->pollEvents(event);
        lock.lock();
        if (ready == 0)
            continue;
        // The registration may have gone while the lock was free.
        entry = findPollLocked(source.get(), event);
        if (entry == m_pollEntries.live.end())
            continue;
        ZRef<ZSelector> handler = entry->handler;
        handler->retainTarget();
        lock.unlock();
        handler->perform(static_cast<MObject*>(source.get()), ready);
        handler->releaseTarget();
        handler = nullptr;
        source = nullptr;
        lock.lock();
    }
}

bool ZIOLoop::runQueuedSelectorsLocked(Lock& lock) {
    bool ran = false;
    // Selectors queued while these run are run in the same phase.
    while (!m_queuedSelectors.empty()) {
        ZRef<ZSelector> selector = std::move(m_queuedSelectors.front());
        m_queuedSelectors.pop_front();
        lock.unlock();
        selector->perform();
        selector->releaseTarget();
        selector = nullptr;
        lock.lock();
        ran = true;
    }
    return ran;
}

bool ZIOLoop::fireDueTimersLocked(Lock& lock) {
    const bool existed = !m_timerEntries.live.empty();
    if (!existed)
        return false;  // no clock reading for a loop without timers
    const double now = nowSeconds();
    // Newest first; after each call-out the walk starts over at the head.
    // A repeating timer is due again at now + interval, so it fires at most
    // once in this pass.
    for (;;) {
        auto entry = std::find_if(m_timerEntries.live.begin(), m_timerEntries.live.end(),
                                  [now](const TimerEntry& e) { return e.due < now; });
        if (entry == m_timerEntries.live.end())
            return existed;
        if (entry->selector) {
            // A delayed perform: its target stays retained through the call.
            ZRef<ZSelector> selector = std::move(entry->selector);
            *entry = TimerEntry();
            m_timerEntries.recycle(entry);
            lock.unlock();
            selector->perform();
            selector->releaseTarget();
            selector = nullptr;
            lock.lock();
            continue;
        }
        ZRef<ZSelector> callback = entry->callback;
        const int64_t timerId = entry->id;
        if (entry->repeats) {
            entry->due = now + entry->interval;
        } else {
            *entry = TimerEntry();
            m_timerEntries.recycle(entry);
        }
        if (!callback)
            continue;
        callback->retainTarget();
        lock.unlock();
        callback->perform(static_cast<MObject*>(this), static_cast<int32_t>(timerId));
        callback->releaseTarget();
        callback = nullptr;
        lock.lock();
    }
}

// MARK: Queued work

ZResult ZIOLoop::performSelector(ZRef<ZSelector> selector, bool) {
    if (!selector)
        return kZErrInvalidArguments;
    bool mustWake = false;
    {
        Lock lock(m_lock);
        if (m_isStopped) {
            lock.unlock();
            ZLog(kTag, this, kZLogDebug, "runloop is stopped, ignoring performselector");
            return kZErrCancelled;
        }
        selector->retainTarget();
        m_queuedSelectors.push_back(std::move(selector));
        mustWake = m_waitingPolls > 0;
    }
    if (mustWake)
        m_pollSet->wakeUp();
    return kZOK;
}

ZResult ZIOLoop::performSelectorAfterDelay(ZRef<ZSelector> selector, double seconds) {
    if (!selector)
        return kZErrInvalidArguments;
    bool mustWake = false;
    {
        Lock lock(m_lock);
        if (m_isStopped) {
            lock.unlock();
            ZLog(kTag, this, kZLogDebug, "runloop is stopped, ignoring performselectorafterdelay");
            return kZErrCancelled;
        }
        selector->retainTarget();
        auto entry = m_timerEntries.add();
        entry->id = -1;
        entry->callback = nullptr;
        entry->selector = std::move(selector);
        entry->repeats = false;
        entry->interval = 0;
        entry->due = nowSeconds() + finiteOrZero(seconds);
        entry->tag = nullptr;
        mustWake = m_waitingPolls > 0;
    }
    if (mustWake)
        m_pollSet->wakeUp();
    return kZOK;
}

int64_t ZIOLoop::timerCount() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return static_cast<int64_t>(m_timerEntries.live.size());
}

int64_t ZIOLoop::addTimer(ZRef<ZSelector> callback, double interval, bool repeats, const char* tag) {
    if (!callback)
        return -1;
    interval = finiteOrZero(interval);
    bool mustWake = false;
    int64_t timerId;
    {
        Lock lock(m_lock);
        timerId = m_nextTimerId++;
        auto entry = m_timerEntries.add();
        entry->id = timerId;
        entry->callback = std::move(callback);
        entry->selector = nullptr;
        entry->repeats = repeats;
        entry->interval = interval;
        entry->due = nowSeconds() + interval;
        entry->tag = tag;
        mustWake = m_waitingPolls > 0;
    }
    if (mustWake)
        m_pollSet->wakeUp();
    return timerId;
}

void ZIOLoop::removeTimer(int64_t timerId) {
    ZRef<ZSelector> callback;
    ZRef<ZSelector> selector;
    {
        Lock lock(m_lock);
        auto entry = std::find_if(m_timerEntries.live.begin(), m_timerEntries.live.end(),
                                  [timerId](const TimerEntry& e) { return e.id == timerId; });
        if (entry == m_timerEntries.live.end()) {
            lock.unlock();
            ZLog(kTag, this, kZLogDebug, "timer entry %d not found", static_cast<int32_t>(timerId));
            return;
        }
        callback = std::move(entry->callback);
        selector = std::move(entry->selector);
        *entry = TimerEntry();
        m_timerEntries.recycle(entry);
    }
    if (selector)
        selector->releaseTarget();
}

// MARK: Sources

int64_t ZIOLoop::sourceCount() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return static_cast<int64_t>(m_nativeEntries.live.size() + m_pollEntries.live.size());
}

std::list<ZIOLoop::NativeEntry>::iterator ZIOLoop::findNativeLocked(MRunLoopSourceNative* source, uint32_t event) {
    return std::find_if(m_nativeEntries.live.begin(), m_nativeEntries.live.end(),
                        [&](const NativeEntry& e) { return e.source.get() == source && e.event == event; });
}

std::list<ZIOLoop::PollEntry>::iterator ZIOLoop::findPollLocked(MRunLoopSourcePoll* source, uint32_t event) {
    return std::find_if(m_pollEntries.live.begin(), m_pollEntries.live.end(),
                        [&](const PollEntry& e) { return e.source.get() == source && e.event == event; });
}

ZResult ZIOLoop::addSource(MRunLoopSource* source, ZRef<ZSelector> handler, uint32_t event, const char* tag) {
    if (!source || !handler)
        return kZErrInvalidArguments;
    event = registeredEvent(event);
    if (MRunLoopSourceNative* native = ZConformsTo<MRunLoopSourceNative>(source)) {
        Lock lock(m_lock);
        if (findNativeLocked(native, event) != m_nativeEntries.live.end())
            return kZOK;
        const bool hasOther = findNativeLocked(native, otherEvent(event)) != m_nativeEntries.live.end();
        ZResult registered = hasOther ? m_pollSet->modifySource(native, kZRunLoopEventRead | kZRunLoopEventWrite)
                                      : m_pollSet->addSource(native, event);
        if (registered.failed())
            return registered;
        auto entry = m_nativeEntries.add();
        entry->source.reset(native);
        entry->handler = std::move(handler);
        entry->event = event;
        entry->tag = tag;
        return kZOK;
    }
    if (MRunLoopSourcePoll* poll = ZConformsTo<MRunLoopSourcePoll>(source)) {
        bool mustWake = false;
        {
            Lock lock(m_lock);
            if (findPollLocked(poll, event) != m_pollEntries.live.end())
                return kZOK;
            auto entry = m_pollEntries.add();
            entry->source.reset(poll);
            entry->handler = std::move(handler);
            entry->event = event;
            entry->tag = tag;
            entry->visited = false;
            mustWake = m_waitingPolls > 0;
        }
        // A waiting poll must learn that it now has to come back soon; a
        // running loop sees the entry before its next wait.
        if (mustWake)
            m_pollSet->wakeUp();
        return kZOK;
    }
    return kZErrInvalidArguments;
}

ZResult ZIOLoop::removeSource(MRunLoopSource* source, uint32_t event) {
    if (!source) {
        ZLog(kTag, this, kZLogDebug, "trying to remove null source!");
        return kZErrFail;
    }
    event = registeredEvent(event);
    // Released after the lock: the last release runs the source's teardown.
    NativeEntry nativeRemoved;
    PollEntry pollRemoved;
    ZResult result = kZOK;
    if (MRunLoopSourceNative* native = ZConformsTo<MRunLoopSourceNative>(source)) {
        Lock lock(m_lock);
        auto entry = findNativeLocked(native, event);
        if (entry == m_nativeEntries.live.end())
            return kZErrFail;
        const uint32_t other = otherEvent(event);
        const bool hasOther = findNativeLocked(native, other) != m_nativeEntries.live.end();
        result = hasOther ? m_pollSet->modifySource(native, other) : m_pollSet->removeSource(native);
        nativeRemoved = std::move(*entry);
        *entry = NativeEntry();
        m_nativeEntries.recycle(entry);
        lock.unlock();
        if (result.failed())
            ZLog(kTag, this, kZLogDebug, "deleteEvent failed!");
        return result;
    }
    MRunLoopSourcePoll* poll = ZConformsTo<MRunLoopSourcePoll>(source);
    Lock lock(m_lock);
    auto entry = findPollLocked(poll, event);
    if (!poll || entry == m_pollEntries.live.end()) {
        lock.unlock();
        ZLog(kTag, this, kZLogDebug, "failed to find native source %p for event %d", static_cast<void*>(source),
             static_cast<int32_t>(event));
        return kZErrFail;
    }
    pollRemoved = std::move(*entry);
    *entry = PollEntry();
    m_pollEntries.recycle(entry);
    lock.unlock();
    return kZOK;
}

// MARK: Resolution

int64_t ZIOLoop::resolveAsync(ZString* host, ZRef<ZSelector> completion, const char* tag) {
    if (!completion)
        return -1;
    // The lookup comes from the class registry by name, so the loop needs no
    // socket code of its own.
    ZRef<ZObject> made = ZClassFactory::shared()->createInstance(/*byIdentity=*/false, kZHostLookupImplementationName);
    ZRef<MHostLookup> resolver(ZConformsTo<MHostLookup>(made.get()));
    if (!resolver) {
        ZLog(kTag, this, kZLogWarn, "no address resolver");
        return -1;
    }
    resolver->addObserver(ZSelector::createWithMethod(this, &ZIOLoop::resolverDidFinish));
    int64_t resolveId;
    {
        Lock lock(m_lock);
        resolveId = m_nextResolveId++;
        completion->retainTarget();
        auto entry = m_resolveEntries.add();
        entry->id = resolveId;
        entry->completion = std::move(completion);
        entry->resolver = resolver;
        entry->tag = tag;
    }
    // Started without the lock; the entry is in place before any result.
    if (resolver->resolveHostAsync(host).failed()) {
        cancelResolve(resolveId);
        return -1;
    }
    return resolveId;
}

void ZIOLoop::cancelResolve(int64_t resolveId) {
    ZRef<ZSelector> completion;
    ZRef<MHostLookup> resolver;
    {
        Lock lock(m_lock);
        auto entry = std::find_if(m_resolveEntries.live.begin(), m_resolveEntries.live.end(),
                                  [resolveId](const ResolveEntry& e) { return e.id == resolveId; });
        if (entry == m_resolveEntries.live.end())
            return;
        completion = std::move(entry->completion);
        resolver = std::move(entry->resolver);
        *entry = ResolveEntry();
        m_resolveEntries.recycle(entry);
    }
    resolver->cancel();
    completion->releaseTarget();
}

void ZIOLoop::resolverDidFinish(MHostLookup* resolver, ZString*, ZArray*) {
    // On the resolver's thread: hand the result to the loop's thread. The
    // resolver keeps the host and the addresses; a stopped loop refuses the
    // delivery, and the completion is then never performed.
    ZRef<ZSelector> deliver = ZSelector::createWithMethod(this, &ZIOLoop::deliverResolve);
    if (!resolver || !deliver)
        return;
    // A stopped loop delivers nothing more.
    (void)performSelectorAfterDelay(deliver->bind(static_cast<MObject*>(resolver)), 0);
}

void ZIOLoop::deliverResolve(MHostLookup* resolver) {
    ZRef<ZSelector> completion;
    ZRef<MHostLookup> held;
    int64_t resolveId;
    {
        Lock lock(m_lock);
        auto entry = std::find_if(m_resolveEntries.live.begin(), m_resolveEntries.live.end(),
                                  [resolver](const ResolveEntry& e) { return e.resolver.get() == resolver; });
        // No entry: the resolution was cancelled.
        if (entry == m_resolveEntries.live.end())
            return;
        resolveId = entry->id;
        completion = std::move(entry->completion);
        held = std::move(entry->resolver);
        *entry = ResolveEntry();
        m_resolveEntries.recycle(entry);
    }
    held->cancel();
    completion->perform(static_cast<int32_t>(resolveId), held->host(), held->result());
    completion->releaseTarget();
}

// MARK: Diagnostics

void ZIOLoop::dumpDebugInfo() {
    // Collected under the lock, logged after it.
    std::vector<std::pair<const char*, const char*>> lines;  // format, tag
    {
        Lock lock(m_lock);
        for (const NativeEntry& entry : m_nativeEntries.live)
            lines.emplace_back("non free native source %s", tagText(entry.tag));
        for (const PollEntry& entry : m_pollEntries.live)
            lines.emplace_back("non free poll source %s", tagText(entry.tag));
        for (const TimerEntry& entry : m_timerEntries.live)
            lines.emplace_back("timer %s", tagText(entry.tag));
        for (const ResolveEntry& entry : m_resolveEntries.live)
            lines.emplace_back("resolve %s", tagText(entry.tag));
        for (size_t i = 0; i < m_queuedSelectors.size(); ++i)
            lines.emplace_back("selector", nullptr);
    }
    if (lines.empty())
        return;
    ZLog(kTag, this, kZLogDebug, "RunLoop %p debug info:", static_cast<void*>(this));
    for (const auto& [format, tag] : lines)
        ZLog(kTag, this, kZLogDebug, format, tag);
}
