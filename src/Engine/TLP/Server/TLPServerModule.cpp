#include "Engine/TLP/Server/TLPServerModule.h"

#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Streams/ZOutputStream.h"

Z_DEFINE_CLASS_NAME(TLPServerModule);

namespace {
constexpr char kTag[] = "TLPServerModule";
}

TLPServerModule::TLPServerModule() {
    m_receiveBuffer.reserve(kReceiveReserve);
}

TLPServerModule::~TLPServerModule() = default;

void* TLPServerModule::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPServerModule, ZObject, MTLPTransportCallback>(this, name);
}

ZResult TLPServerModule::handleMessage(Lock&, const uint8_t*, uint64_t) {
    return kZErrNotImplemented;
}

void TLPServerModule::receiveData(int64_t, const void* bytes, uint64_t length) {
    ZResult failure = kZOK;
    {
        Lock lock(m_lock);
        if (m_isStreamBroken)
            return;
        if (length)
            m_receiveBuffer.insert(m_receiveBuffer.end(), static_cast<const uint8_t*>(bytes),
                                   static_cast<const uint8_t*>(bytes) + length);
        uint64_t consumed = 0;
        while (consumed < m_receiveBuffer.size()) {
            ZByteBuffer in(m_receiveBuffer.data() + consumed, m_receiveBuffer.size() - consumed);
            int64_t messageLength = 0;
            ZResult result = in.readVarint(&messageLength);
            // A prefix cut short waits for the rest.
            if (result.code() == kZErrInsufficientData)
                break;
            // A length that no message can have is refused like a malformed prefix.
            if (result.ok() && (messageLength < 0 || messageLength > kMaxMessageLength))
                result = kZErrOverflow;
            if (result.failed()) {
                // No length to resynchronise on: the rest of the stream is
                // dropped, and so is everything after it.
                ZLog(kTag, this, kZLogDebug, "read varint failed");
                failure = result;
                consumed = m_receiveBuffer.size();
                m_isStreamBroken = true;
                break;
            }
            // The body must be whole before it is handled.
            if (in.remaining() < static_cast<uint64_t>(messageLength))
                break;
            result = handleMessage(lock, in.currentPointer(), static_cast<uint64_t>(messageLength));
            // A message that failed is reported once and not offered again.
            consumed += in.position() + static_cast<uint64_t>(messageLength);
            if (result.failed()) {
                failure = result;
                break;
            }
        }
        m_receiveBuffer.erase(m_receiveBuffer.begin(), m_receiveBuffer.begin() + static_cast<ptrdiff_t>(consumed));
    }
    if (failure.failed()) {
        ZLog(kTag, this, kZLogDebug, "decoding message failed");
        m_failureObservers.fire(this, failure);
    }
}

void TLPServerModule::sendMessage(Lock& lock, const void* bytes, uint64_t length) {
    ZRef<ZOutputStream> output = m_output;
    if (!output)
        return;
    ZRef<ZWriteByteBuffer> frame = ZWriteByteBuffer::create();
    if (frame->writeVarint(static_cast<int64_t>(length)).failed() || frame->write(bytes, length).failed())
        return;
    sendFramedMessages(lock, frame->bytes(), frame->length());
}

void TLPServerModule::sendFramedMessages(Lock& lock, const void* bytes, uint64_t length) {
    ZRef<ZOutputStream> output = m_output;
    if (!output || length == 0)
        return;
    lock.unlock();
    // A failed write shows on the transport's own failure path.
    (void)output->write(bytes, length);
    lock.lock();
}

void TLPServerModule::notifyFailureObservers(ZResult result, ZObject* error) {
    m_failureObservers.fire(this, result, error);
}

void TLPServerModule::setOutputLocked(ZOutputStream* output) {
    m_output.reset(output);
}

void TLPServerModule::addFailureObserver(ZRef<ZSelector> observer) {
    m_failureObservers.add(std::move(observer));
}

void TLPServerModule::removeFailureObserversForTarget(const MObject* target) {
    m_failureObservers.removeCallbacksForTarget(target);
}
