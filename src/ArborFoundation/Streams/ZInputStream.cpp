#include "ArborFoundation/Streams/ZInputStream.h"

#include <utility>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Threads/ZMonotonicClock.h"

Z_DEFINE_CLASS_NAME(ZInputStream);

namespace {

// The step in which readToEnd grows its data.
constexpr uint64_t kReadToEndStep = 2048;
// The pause of the blocking reads after a wait that promised data when the
// read that followed delivered none, or that gave up at once: such a stream
// is not asked again in a tight loop.
constexpr double kEmptyReadPause = 0.001;

double monotonicSeconds() { return static_cast<double>(ZMonotonicNanoseconds()) / 1e9; }

}  // namespace

ZInputStream::ZInputStream() = default;

ZInputStream::~ZInputStream() {
    // A registration left behind would call a handler whose target is gone.
    if (m_scheduledRunLoop)
        (void)unscheduleLocked(m_scheduledRunLoop.get());  // kZOK also when there was none
}

void* ZInputStream::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZInputStream*>(this);
    if (void* p = ZStream::conformsTo(name))
        return p;
    if (name == MRunLoopSourcePoll::kClassName)
        return static_cast<MRunLoopSourcePoll*>(this);
    if (name == MRunLoopSource::kClassName)
        return static_cast<MRunLoopSource*>(static_cast<MRunLoopSourcePoll*>(this));
    if (name == MInputStreamAsyncRead::kClassName)
        return static_cast<MInputStreamAsyncRead*>(this);
    return nullptr;
}

void ZInputStream::setTimeout(double seconds) {
    Lock lock(m_lock);
    m_timeout = seconds;
}

ZResult ZInputStream::waitForData() {
    double seconds;
    {
        Lock lock(m_lock);
        seconds = m_timeout;
    }
    return waitForData(seconds);
}

ZResult ZInputStream::readFully(void* buffer, uint64_t length, uint64_t* bytesRead) {
    Lock lock(m_lock);
    // The clock is read only when a first wait is needed, so that a read
    // served at once (the common case) takes no time stamp. Reads never
    // block, so the deadline still counts from the start of the call.
    double start = -1;
    uint8_t* next = static_cast<uint8_t*>(buffer);
    uint64_t got = 0;
    ZResult result = kZOK;
    // True when the last wait answered that data was there; a read that then
    // delivers nothing means the stream's wait and read disagree.
    bool waitPromisedData = false;
    while (length != 0) {
        uint64_t n = 0;
        ZResult r = read(next, length, n);
        if (n > length)  // a stream never delivers more than asked
            n = length;
        if (r == kZErrEOF) {
            got += n;
            result = r;
            break;
        }
        if (r.failed() && r != kZErrEmpty) {
            result = r;
            break;
        }
        if (r.ok() && n > 0) {
            next += n;
            length -= n;
            got += n;
            waitPromisedData = false;
            continue;
        }
        // Nothing yet: kZErrEmpty, or success without bytes. Wait unlocked,
        // so that another thread can cancel meanwhile.
        const bool isSpurious = waitPromisedData;
        if (start < 0)
            start = monotonicSeconds();
        lock.unlock();
        ZResult waited = waitAfterEmptyRead(isSpurious);
        lock.lock();
        if (m_isCancelled)
            return kZErrCancelled;
        const bool isPastDeadline = monotonicSeconds() - start > m_timeout;
        if (waited == kZErrEmpty || (isSpurious && waited.ok())) {
            if (isPastDeadline) {
                result = kZErrTimeout;
                break;
            }
        } else if (waited.failed()) {
            result = waited;
            break;
        }
        waitPromisedData = waited.ok();
    }
    if (bytesRead)
        *bytesRead = got;
    return result;
}

ZRef<ZMutableData> ZInputStream::readToEnd() {
    // Reserving one step keeps the buffer from shrinking back after each
    // short read while the data is small.
    ZRef<ZMutableData> data = ZMutableData::dataWithCapacity(kReadToEndStep);
    if (!data)
        return nullptr;
    // Silence is measured from the last byte, so that a source that keeps
    // sending never times out and one that stops for a whole time-out does.
    double lastProgress = monotonicSeconds();
    bool waitPromisedData = false;
    ZResult r = waitForData();
    for (;;) {
        if (isCancelled())
            return nullptr;
        if (r == kZErrEOF)
            return data;
        const bool isSilentTooLong = monotonicSeconds() - lastProgress > timeout();
        if (r == kZErrEmpty) {
            // A wait may answer "nothing yet" before its time-out; only a
            // whole time-out of silence fails.
            if (isSilentTooLong)
                return nullptr;
            r = waitAfterEmptyRead(/*isSpurious=*/false);
            continue;
        }
        if (r.failed())
            return nullptr;

        const size_t oldLength = data->length();
        if (data->setLength(oldLength + kReadToEndStep).failed())
            return nullptr;
        uint64_t n = 0;
        r = read(static_cast<uint8_t*>(data->mutableBytes()) + oldLength, kReadToEndStep, n);
        if (n > kReadToEndStep)
            n = kReadToEndStep;
        if (r.failed() && r != kZErrEOF && r != kZErrEmpty)
            return nullptr;
        if (r == kZErrEmpty)
            n = 0;
        (void)data->setLength(oldLength + n);  // shrinking never fails
        if (r == kZErrEOF)
            return data;
        bool isSpurious = false;
        if (n > 0) {
            lastProgress = monotonicSeconds();
        } else if (waitPromisedData) {
            // The wait said data was there and the read found none.
            if (isSilentTooLong)
                return nullptr;
            isSpurious = true;
        }
        r = n > 0 ? waitForData() : waitAfterEmptyRead(isSpurious);
        waitPromisedData = r.ok();
    }
}

ZResult ZInputStream::waitAfterEmptyRead(bool isSpurious) {
    if (isSpurious)
        ZThread::sleep(kEmptyReadPause);
    const double before = monotonicSeconds();
    ZResult waited = waitForData();
    // A wait that gives up at once, long before its time-out, would have the
    // caller ask again in a tight loop.
    if (waited == kZErrEmpty && monotonicSeconds() - before < kEmptyReadPause && timeout() > kEmptyReadPause)
        ZThread::sleep(kEmptyReadPause);
    return waited;
}

ZRef<MRunLoopSource> ZInputStream::socketInfo() { return nullptr; }

ZResult ZInputStream::scheduleInRunLoop(ZRunLoop* runLoop, ZRef<ZSelector> handler, const char* tag) {
    Lock lock(m_lock);
    return scheduleLocked(runLoop, std::move(handler), tag);
}

ZResult ZInputStream::unscheduleFromRunLoop(ZRunLoop* runLoop) {
    Lock lock(m_lock);
    return unscheduleLocked(runLoop);
}

ZResult ZInputStream::scheduleLocked(ZRunLoop* runLoop, ZRef<ZSelector> handler, const char* tag) {
    if (!runLoop || !handler)
        return kZErrInvalidArguments;
    // The loop keeps the first registration of a source, so a new handler
    // takes effect only once the old registration is gone.
    if (isScheduledLocked())
        (void)unscheduleLocked(m_scheduledRunLoop.get());  // kZOK also when there was none
    ZRef<MRunLoopSource> source = socketInfo();
    MRunLoopSource* registered =
        source ? source.get() : static_cast<MRunLoopSource*>(static_cast<MRunLoopSourcePoll*>(this));
    ZResult result = runLoop->addSource(registered, std::move(handler), kZRunLoopEventRead, tag);
    if (result.failed())
        return result;
    m_scheduledSource = std::move(source);
    m_scheduledRunLoop.reset(runLoop);
    m_isScheduledForAsyncRead = false;
    return kZOK;
}

ZResult ZInputStream::unscheduleLocked(ZRunLoop* runLoop) {
    if (!isScheduledLocked())
        return kZOK;
    MRunLoopSource* registered = m_scheduledSource
                                     ? m_scheduledSource.get()
                                     : static_cast<MRunLoopSource*>(static_cast<MRunLoopSourcePoll*>(this));
    // The registration lives in the loop it was made with, whatever loop the
    // caller names; a loop that no longer knows it (it was stopped) has
    // nothing left to remove.
    (void)runLoop;
    ZRef<ZRunLoop> loop = std::move(m_scheduledRunLoop);
    ZRef<MRunLoopSource> source = std::move(m_scheduledSource);
    m_isScheduledForAsyncRead = false;
    (void)loop->removeSource(registered, kZRunLoopEventRead);  // a source already gone is fine
    return kZOK;
}

void ZInputStream::cancel() {
    Lock lock(m_lock);
    m_isCancelled = true;
}

uint32_t ZInputStream::pollEvents(uint32_t events) {
    if (!(events & kZRunLoopEventRead))
        return kZRunLoopEventError;
    // waitForData takes the lock itself; holding it here would keep it held
    // twice across a stream's wait.
    ZResult r = waitForData(0.0);
    if (r.ok())
        return kZRunLoopEventRead;
    if (r == kZErrEmpty)
        return 0;
    if (r == kZErrEOF)
        return kZRunLoopEventHangUp;
    return kZRunLoopEventError;
}

ZResult ZInputStream::readSomeAsyncWithCallback(ZRunLoop* runLoop, void* buffer, uint64_t length,
                                                uint64_t* bytesRead, ZRef<ZSelector> completion) {
    if (!runLoop || !completion || (!buffer && length > 0))
        return kZErrInvalidArguments;
    ZRef<ZSelector> replaced;  // released once the lock is given up
    ZResult result;
    {
        // The lock is held throughout, so that a cancelAsyncRead from another
        // thread finds the read either not started or fully set up.
        Lock lock(m_lock);
        replaced = std::exchange(m_asyncCompletion, std::move(completion));
        m_asyncBytesRead = bytesRead;
        m_asyncBuffer = static_cast<uint8_t*>(buffer);
        m_asyncLength = length;
        m_asyncRunLoop.reset(runLoop);

        // A read of nothing completes on the next pass without waiting for data.
        if (length > 0 && waitForData(0.0) == kZErrEmpty) {
            result = scheduleAsyncReadLocked();
        } else {
            result = runLoop->performSelector(ZSelector::createWithMethod(this, &ZInputStream::performReadStep),
                                              /*runNowIfOnMainThread=*/false);
        }
        if (result.failed()) {
            // Nothing will ever perform it: drop it, and tell the caller.
            ZRef<ZSelector> dropped = std::move(m_asyncCompletion);
            lock.unlock();
            return result;
        }
    }
    return kZOK;
}

ZResult ZInputStream::scheduleAsyncReadLocked() {
    ZRef<ZSelector> handler = ZSelector::createEventCallback(this, &ZInputStream::handleEvent);
    ZResult result = scheduleLocked(m_asyncRunLoop.get(), std::move(handler), className());
    m_isScheduledForAsyncRead = result.ok();
    return result;
}

void ZInputStream::readStepLocked(ZRef<ZSelector>* completion, ZResult* result) {
    uint64_t n = 0;
    // A read of nothing succeeds whatever the stream holds.
    ZResult r = m_asyncLength == 0 ? ZResult(kZOK) : read(m_asyncBuffer, m_asyncLength, n);
    if (n > m_asyncLength)
        n = m_asyncLength;
    if (r.ok() && n == 0 && m_asyncLength > 0)
        r = kZErrEmpty;  // success without bytes: wait for the next event
    if (m_asyncBytesRead)
        *m_asyncBytesRead = r.ok() || r == kZErrEOF ? n : 0;
    if (r == kZErrEmpty) {
        if (m_isScheduledForAsyncRead)
            return;  // the next event brings the next step
        r = scheduleAsyncReadLocked();
        if (r.ok())
            return;
    }
    if (m_isScheduledForAsyncRead)
        (void)unscheduleLocked(m_asyncRunLoop.get());  // kZOK also when there was none
    *completion = std::move(m_asyncCompletion);
    *result = r;
}

void ZInputStream::performReadStep() {
    ZRef<ZSelector> completion;
    ZResult result;
    {
        Lock lock(m_lock);
        if (!m_asyncCompletion)
            return;  // cancelled, or already completed by an event
        readStepLocked(&completion, &result);
    }
    if (completion)
        completion->perform(result);
}

void ZInputStream::handleEvent(MRunLoopSource*, uint32_t events) {
    ZRef<ZSelector> completion;
    ZResult result;
    {
        Lock lock(m_lock);
        if (!m_asyncCompletion) {
            if (m_isScheduledForAsyncRead)
                (void)unscheduleLocked(m_scheduledRunLoop.get());  // kZOK also when there was none
            return;
        }
        if (events & (kZRunLoopEventError | kZRunLoopEventHangUp)) {
            (void)unscheduleLocked(m_asyncRunLoop.get());  // kZOK also when there was none
            completion = std::move(m_asyncCompletion);
            result = (events & kZRunLoopEventError) ? kZErrFail : kZErrEOF;
        } else {
            readStepLocked(&completion, &result);
        }
    }
    if (completion)
        completion->perform(result);
}

ZResult ZInputStream::readAsyncWithCallback(ZRunLoop* runLoop, void* buffer, uint64_t length,
                                            ZRef<ZSelector> completion) {
    if (!runLoop || !completion || (!buffer && length > 0))
        return kZErrInvalidArguments;
    ZRef<ZSelector> replaced;  // released once the lock is given up
    Lock lock(m_lock);
    replaced = std::exchange(m_readAllCompletion, std::move(completion));
    m_readAllRunLoop.reset(runLoop);
    m_readAllBuffer = static_cast<uint8_t*>(buffer);
    m_readAllRemaining = length;
    m_readAllStepCount = 0;
    ZResult result = readSomeAsyncWithCallback(runLoop, buffer, length, &m_readAllStepCount,
                                               ZSelector::createCompletionCallback(this, &ZInputStream::readAllStep));
    if (result.failed()) {
        ZRef<ZSelector> dropped = std::move(m_readAllCompletion);
        lock.unlock();
    }
    return result;
}

void ZInputStream::readAllStep(ZResult stepResult) {
    ZRef<ZSelector> completion;
    ZResult result = stepResult;
    {
        Lock lock(m_lock);
        if (!m_readAllCompletion)
            return;
        if (stepResult.ok()) {
            const uint64_t step = m_readAllStepCount <= m_readAllRemaining ? m_readAllStepCount : m_readAllRemaining;
            m_readAllBuffer += step;
            m_readAllRemaining -= step;
            m_readAllStepCount = 0;
            if (m_readAllRemaining != 0) {
                // Still under the lock, so that cancelAsyncRead cannot come
                // between this step and the next.
                result = readSomeAsyncWithCallback(
                    m_readAllRunLoop.get(), m_readAllBuffer, m_readAllRemaining, &m_readAllStepCount,
                    ZSelector::createCompletionCallback(this, &ZInputStream::readAllStep));
                if (result.ok())
                    return;
            }
        }
        completion = std::move(m_readAllCompletion);
    }
    completion->perform(result);
}

void ZInputStream::cancelAsyncRead() {
    ZRef<ZSelector> completion;
    ZRef<ZSelector> readAllCompletion;
    {
        Lock lock(m_lock);
        // A registration made with scheduleInRunLoop by someone else stays.
        if (m_isScheduledForAsyncRead)
            (void)unscheduleLocked(m_scheduledRunLoop.get());  // kZOK also when there was none
        completion = std::move(m_asyncCompletion);
        readAllCompletion = std::move(m_readAllCompletion);
    }
}

uint64_t ZInputStream::byteCount() {
    Lock lock(m_lock);
    return m_byteCount;
}

bool ZInputStream::isCancelled() {
    Lock lock(m_lock);
    return m_isCancelled;
}

double ZInputStream::timeout() {
    Lock lock(m_lock);
    return m_timeout;
}
