#include "ArborFoundation/Messaging/ZIORelaySingle.h"

#include <utility>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZIORelaySingle);

ZIORelaySingle::ZIORelaySingle(ZRunLoop* runLoop, ZInputStream* input, ZOutputStream* output, const char* name,
                               ZRef<ZMutableData> buffer)
    : m_runLoop(runLoop),
      m_input(input),
      m_output(output),
      m_asyncWriter(ZConformsTo<MOutputStreamAsyncWrite>(output)),
      m_name(name ? name : ""),
      m_buffer(std::move(buffer)) {
    m_readCallback = ZSelector::createCompletionCallback(this, &ZIORelaySingle::readDidFinish);
    m_writeCallback = ZSelector::createCompletionCallback(this, &ZIORelaySingle::writeDidFinish);
}

ZIORelaySingle::~ZIORelaySingle() { stop(); }

ZRef<ZIORelaySingle> ZIORelaySingle::create(ZRunLoop* runLoop, ZInputStream* input, ZOutputStream* output,
                                            const char* name) {
    if (!runLoop || !input || !output)
        return nullptr;
    ZRef<ZMutableData> buffer = ZMutableData::dataWithLength(kBufferSize);
    if (!buffer)
        return nullptr;
    return ZRef<ZIORelaySingle>(new ZIORelaySingle(runLoop, input, output, name, std::move(buffer)));
}

void* ZIORelaySingle::conformsTo(ZClassName name) { return ZConformsToChain<ZIORelaySingle, ZObject>(this, name); }

ZRef<ZString> ZIORelaySingle::description() const {
    ZRef<ZMutableString> text = ZMutableString::stringWithFormat("RS: isRead %d write pending %u", m_isReading ? 1 : 0,
                                                                 m_writeBytes);
    if (text && m_writeBytes > 0) {
        ZRef<ZString> output = m_output->description();
        if (output)
            text->appendString(output.get());
    }
    return text;
}

void ZIORelaySingle::addObserver(ZRef<ZSelector> observer) {
    if (observer)
        m_observers.push_back(std::move(observer));
}

void ZIORelaySingle::start() {
    if (m_isReading || m_isWriting)
        return;
    m_isReading = true;
    m_lastReadCount = 0;
    ZResult result = m_input->readSomeAsyncWithCallback(m_runLoop.get(), m_buffer->mutableBytes(), kBufferSize,
                                                        &m_lastReadCount, m_readCallback);
    if (result.failed()) {
        // No callback will come: the owner hears of it now.
        m_isReading = false;
        notifyObservers(result);
    }
}

void ZIORelaySingle::stop() {
    if (m_isReading) {
        m_input->cancelAsyncRead();
        m_isReading = false;
    }
    if (m_isWriting) {
        if (m_asyncWriter)
            m_asyncWriter->cancelAsyncWrite();
        m_isWriting = false;
        m_writeBytes = 0;
    }
}

void ZIORelaySingle::readDidFinish(ZResult result) {
    ZRef<ZIORelaySingle> protect(this);
    m_isReading = false;
    if (result != kZOK) {
        notifyObservers(result);
        return;
    }
    m_lastReadTime = ZDate::timeIntervalSinceReferenceDate();
    const uint64_t count = m_lastReadCount <= kBufferSize ? m_lastReadCount : kBufferSize;
    if (!m_asyncWriter) {
        notifyObservers(kZErrNotImplemented);
        return;
    }
    m_isWriting = true;
    m_writeBytes = static_cast<uint32_t>(count);
    ZResult written = m_asyncWriter->writeAsync(m_runLoop.get(), m_buffer->bytes(), count, m_writeCallback);
    if (written.failed()) {
        // Refused at once: no write callback will come.
        m_isWriting = false;
        m_writeBytes = 0;
        notifyObservers(written);
    }
}

void ZIORelaySingle::writeDidFinish(ZResult result) {
    ZRef<ZIORelaySingle> protect(this);
    if (result.failed()) {
        notifyObservers(result);
        return;
    }
    m_isWriting = false;
    m_writeBytes = 0;
    start();
}

void ZIORelaySingle::notifyObservers(ZResult result) {
    // A copy: an observer may add observers or release the relay.
    std::vector<ZRef<ZSelector>> observers = m_observers;
    for (const ZRef<ZSelector>& observer : observers) {
        observer->retainTarget();
        observer->perform(static_cast<MObject*>(this), result);
        observer->releaseTarget();
    }
}

uint64_t ZIORelaySingle::bytesWritten() const { return m_output->byteCount(); }

uint64_t ZIORelaySingle::rate() {
    const double now = ZDate::timeIntervalSinceReferenceDate();
    if (m_lastSampleTime >= 0 && now - m_lastSampleTime <= 1.0)
        return m_rate;
    const uint64_t total = m_output->byteCount();
    if (m_lastSampleTime >= 0) {
        const double elapsed = now - m_lastSampleTime;
        // The clock is the wall clock: a step back gives no rate rather than
        // a negative one.
        const uint64_t written = total >= m_lastSampleTotal ? total - m_lastSampleTotal : 0;
        const double perSecond = elapsed > 0 ? static_cast<double>(written) / elapsed : 0;
        m_rate = perSecond < 18446744073709549568.0 ? static_cast<uint64_t>(perSecond) : UINT64_MAX;
    }
    m_lastSampleTotal = total;
    m_lastSampleTime = now;
    return m_rate;
}
