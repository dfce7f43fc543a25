#include "ArborFoundation/Messaging/ZIOPlistStream.h"

#include <utility>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Messaging/ZIOPlistFrameBudget.h"
#include "ArborFoundation/Messaging/ZIOStream.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/PropertyList/ZPropertyListWriter.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "ArborFoundation/Streams/ZInputStream.h"

Z_DEFINE_CLASS_NAME(ZIOPlistStream);

ZIOPlistStream::ZIOPlistStream(ZRef<ZIOStream> ioStream, const char* tag, uint64_t maxBodyLength)
    : m_ioStream(std::move(ioStream)), m_tag(tag ? tag : kLogTag), m_maxBodyLength(maxBodyLength) {
    m_lengthCallback = ZSelector::createCompletionCallback(this, &ZIOPlistStream::lengthDidArrive);
    m_bodyCallback = ZSelector::createCompletionCallback(this, &ZIOPlistStream::bodyDidArrive);
    m_writeCallback = ZSelector::createCompletionCallback(this, &ZIOPlistStream::writeDidFinish);
}

ZIOPlistStream::~ZIOPlistStream() { close(); }

ZRef<ZIOPlistStream> ZIOPlistStream::streamWithStreams(ZRunLoop* runLoop, ZInputStream* input, ZOutputStream* output,
                                                       const char* tag, uint64_t maxBodyLength) {
    ZRef<ZIOStream> ioStream = ZIOStream::create(runLoop, input, output, tag);
    if (!ioStream)
        return nullptr;
    // The stream is ours alone: a length field and the body behind it (and
    // frames that follow) come in with one read.
    ioStream->setReadsAhead(true);
    return ZRef<ZIOPlistStream>(new ZIOPlistStream(std::move(ioStream), tag, maxBodyLength));
}

ZRef<ZIOPlistStream> ZIOPlistStream::streamWithSocket(ZRunLoop* runLoop, ZSocket* socket, const char* tag,
                                                      uint64_t maxBodyLength) {
    if (!socket)
        return nullptr;
    ZRef<ZSocketInputStream> input = ZSocketInputStream::streamWithSocket(socket);
    ZRef<ZSocketOutputStream> output = ZSocketOutputStream::streamWithSocket(socket);
    if (!input || !output)
        return nullptr;
    return streamWithStreams(runLoop, input.get(), output.get(), tag, maxBodyLength);
}

void* ZIOPlistStream::conformsTo(ZClassName name) {
    return ZConformsToChain<ZIOPlistStream, ZObject, MStreamSocketInfo>(this, name);
}

ZRef<ZSocket> ZIOPlistStream::socket() {
    MStreamSocketInfo* info = ZConformsTo<MStreamSocketInfo>(m_ioStream->inputStream());
    return info ? info->socket() : nullptr;
}

// MARK: Receiving

void ZIOPlistStream::setDelegate(ZRef<ZSelector> delegate) {
    m_delegate = std::move(delegate);
    m_ioStream->readBytes(kFrameHeaderLength, m_lengthCallback, nullptr);
}

void ZIOPlistStream::lengthDidArrive(ZIOStream*, ZData* data, ZResult result) {
    ZRef<ZIOPlistStream> protect(this);
    if (result.ok()) {
        // The ZIOStream delivers exactly the bytes asked for; anything else
        // is a broken stream, not a length.
        const auto* bytes = data ? static_cast<const uint8_t*>(data->bytes()) : nullptr;
        if (!bytes || data->length() != kFrameHeaderLength) {
            result = kZErrFail;
        } else {
            // Read before asking for the body: the next read empties the
            // buffer these bytes are in.
            const uint32_t bodyLength = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                        static_cast<uint32_t>(bytes[2]) << 16 |
                                        static_cast<uint32_t>(bytes[3]) << 24;
            if (m_maxBodyLength == 0 || bodyLength <= m_maxBodyLength) {
                if (!m_frameBudget || m_frameBudget->take(bodyLength, m_frameBudgetCharge)) {
                    // A body that came with its length field (the usual case
                    // for a message that fits one read) is decoded where it
                    // lies, without a copy or another pass of the loop.
                    ZRef<ZObject> keeper;
                    const uint8_t* body = bodyLength > 0 ? m_ioStream->takeHeldBytes(bodyLength, &keeper) : nullptr;
                    if (body) {
                        bodyDidArriveInPlace(body, bodyLength, keeper.get());
                        return;
                    }
                    m_ioStream->readBytes(bodyLength, m_bodyCallback, nullptr);
                    return;
                }
                ZLog(kLogTag, this, kZLogInfo, "refusing a frame of %u bytes: the shared frame budget is spent", bodyLength);
                result = kZErrBufferFull;
            } else {
                // Refused before a byte of it is read or reserved.
                ZLog(kLogTag, this, kZLogDebug, "corrupted");
                result = kZErrFail;
            }
        }
    }
    m_ioStream->close();
    performDelegate(nullptr, result);
}

void ZIOPlistStream::bodyDidArrive(ZIOStream*, ZData* data, ZResult result) {
    ZRef<ZIOPlistStream> protect(this);
    releaseFrameBudget();
    ZRef<ZObject> message;
    if (result.ok()) {
        // An empty body is no property list: it decodes to nothing.
        message = ZPropertyList::propertyListWithData(data);
        if (!message)
            result = kZErrFail;
    }
    performDelegate(message.get(), result);
}

void ZIOPlistStream::bodyDidArriveInPlace(const uint8_t* body, uint32_t length, ZObject* keeper) {
    releaseFrameBudget();
    // Large payloads stay where they were read, in the buffer the keeper
    // holds, rather than being copied once more.
    ZRef<ZObject> message = ZPropertyList::propertyListWithBytes(body, length, keeper);
    performDelegate(message.get(), message ? kZOK : kZErrFail);
}

void ZIOPlistStream::performDelegate(MObject* message, ZResult result) {
    // The delegate stays set: it is replaced by the next setDelegate.
    ZRef<ZSelector> delegate = m_delegate;
    if (!delegate)
        return;
    delegate->retainTarget();
    delegate->perform(static_cast<MObject*>(this), message, result);
    delegate->releaseTarget();
}

// MARK: Sending

ZResult ZIOPlistStream::frameMessage(MObject* message, ZMutableData* frame) {
    return frameMessageWithReferences(message, frame, nullptr);
}

ZResult ZIOPlistStream::frameMessageWithReferences(MObject* message, ZMutableData* frame,
                                                   std::vector<ZPropertyListWriter::Reference>* references) {
    if (references)
        references->clear();
    if (!frame || frame->setLength(kFrameHeaderLength).failed())
        return kZErrFail;
    uint64_t referencedLength = 0;
    if (message) {
        // A message the writer cannot encode is not sent at all, so that the
        // peer never sees a partial list.
        ZResult encoded =
            references ? ZCheckResult(ZPropertyListWriter::appendPropertyListToData(message, /*unique=*/true, frame,
                                                                                   *references))
                       : ZPropertyList::appendToData(message, frame);
        if (encoded.failed())
            return encoded;
        if (references) {
            for (const ZPropertyListWriter::Reference& reference : *references)
                referencedLength += reference.length;
        }
    }
    // The writer keeps lists below 2^31 bytes, so the length always fits.
    const uint64_t bodyLength = frame->length() - kFrameHeaderLength + referencedLength;
    if (bodyLength > 0x7FFFFFFF)
        return kZErrOverflow;
    auto* header = static_cast<uint8_t*>(frame->mutableBytes());
    header[0] = static_cast<uint8_t>(bodyLength);
    header[1] = static_cast<uint8_t>(bodyLength >> 8);
    header[2] = static_cast<uint8_t>(bodyLength >> 16);
    header[3] = static_cast<uint8_t>(bodyLength >> 24);
    return kZOK;
}

void ZIOPlistStream::sendMessage(MObject* message, ZRef<ZSelector> completion) {
    ZRef<ZIOPlistStream> protect(this);
    // Taken while they are used: a completion that sends again gets new ones.
    ZRef<ZMutableData> frame = std::move(m_frame);
    if (!frame)
        frame = ZMutableData::dataWithCapacity(kFrameReservedCapacity);
    std::vector<ZPropertyListWriter::Reference> references = std::move(m_references);
    std::vector<ZByteSlice> slices = std::move(m_slices);
    // Large payloads stay where the message holds them: the frame gets the
    // rest, and the write gathers the two.
    ZResult framed = frame ? frameMessageWithReferences(message, frame.get(), &references) : ZResult(kZErrFail);
    if (framed.failed()) {
        if (framed == kZErrFail)
            ZLog(kLogTag, this, kZLogDebug, "epic");
        else
            ZLog(kLogTag, this, kZLogDebug, "cannot encode message: %d", framed.code());
        if (completion)
            completion->perform(static_cast<MObject*>(this), framed);
        return;
    }
    ZRef<ZSelector> previous = std::exchange(m_sendCompletion, std::move(completion));
    // Without a completion to perform, a frame the socket takes at once is
    // done without a pass through the loop.
    ZRef<ZSelector> writeCallback = m_sendCompletion ? m_writeCallback : nullptr;
    ZResult result = kZOK;
    if (references.empty()) {
        result = m_ioStream->writeBytes(frame->bytes(), frame->length(), std::move(writeCallback));
    } else {
        // The frame's bytes with each payload between them at its offset;
        // what the output does not send at once it copies, so the payloads
        // need not outlive the write call.
        slices.clear();
        const auto* bytes = static_cast<const uint8_t*>(frame->bytes());
        size_t position = 0;
        for (const ZPropertyListWriter::Reference& reference : references) {
            slices.push_back(ZByteSlice{bytes + position, reference.offset - position});
            slices.push_back(ZByteSlice{reference.bytes, reference.length});
            position = reference.offset;
        }
        slices.push_back(ZByteSlice{bytes + position, frame->length() - position});
        result = m_ioStream->writeSlices(slices.data(), slices.size(), std::move(writeCallback));
    }
    // A large frame's room is not held on to between messages.
    if (frame->capacity() <= kKeptFrameCapacity)
        m_frame = std::move(frame);
    if (references.capacity() <= kKeptReferenceCount) {
        references.clear();
        m_references = std::move(references);
        m_slices = std::move(slices);
    }
    if (result.failed()) {
        // Refused at once: this message's completion hears of it now, and an
        // earlier send still in progress keeps its own.
        ZRef<ZSelector> refused = std::exchange(m_sendCompletion, std::move(previous));
        if (refused)
            refused->perform(static_cast<MObject*>(this), result);
    }
}

void ZIOPlistStream::writeDidFinish(ZIOStream*, ZResult result) {
    ZRef<ZIOPlistStream> protect(this);
    performSendCompletion(result);
}

void ZIOPlistStream::performSendCompletion(ZResult result) {
    ZRef<ZSelector> completion = std::move(m_sendCompletion);
    if (!completion)
        return;
    completion->retainTarget();
    completion->perform(static_cast<MObject*>(this), result);
    completion->releaseTarget();
}

// MARK: Closing

void ZIOPlistStream::close() {
    m_ioStream->close();
    releaseFrameBudget();
    m_delegate = nullptr;
    m_sendCompletion = nullptr;
}

// MARK: Frame budget

void ZIOPlistStream::setFrameBudget(ZIOPlistFrameBudget* budget) {
    releaseFrameBudget();
    m_frameBudget.reset(budget);
}

void ZIOPlistStream::releaseFrameBudget() {
    if (m_frameBudget && m_frameBudgetCharge > 0)
        m_frameBudget->giveBack(m_frameBudgetCharge);
    m_frameBudgetCharge = 0;
}
