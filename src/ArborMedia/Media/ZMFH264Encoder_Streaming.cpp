// ZMFH264Encoder: frames in, encoded samples out, the H.264 framing and the
// event loop of asynchronous transforms.
#include <chrono>
#include <cmath>
#include <cstring>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborMedia/Media/ZH264ExtraData.h"
#include "ArborMedia/Media/ZMFApiLoader.h"
#include "ArborMedia/Media/ZMFAsyncCallback.h"
#include "ArborMedia/Media/ZMFBitstream.h"
#include "ArborMedia/Media/ZMFH264Encoder.h"
#include "ArborMedia/Media/ZMFHelpers.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaSampleBufferPool.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZPlaneFits.h"
#include "ArborMedia/MediaRuntime/ZMFSample.h"
#include "ArborMedia/MediaRuntime/ZMFTransform.h"

namespace {

constexpr char kTag[] = "MFH264Encoder";
constexpr int32_t kNV12 = 304;
constexpr double kWaitStep = 0.1;  // seconds between checks while waiting

unsigned hex(ZMFStatus status) { return static_cast<unsigned>(status); }

// The sample's time in 100 ns units, as the transform gets it.
int64_t sampleTimeOf(ZMediaSample* sample) {
    const bool hasTime = (sample->flags() & (8 | 16)) != 0;
    const double seconds = hasTime ? sample->storedTimestamp() * 10000000.0 : 0.0;
    // A time beyond the 64-bit range counts as 0, as a missing one does.
    return std::isfinite(seconds) && std::fabs(seconds) < 9.0e18 ? static_cast<int64_t>(seconds) : 0;
}

}  // namespace

// MARK: Writing

ZResult ZMFH264Encoder::writeSample(ZMediaSample* sample, uint64_t options) {
    if (!sample || !sample->type() || sample->type()->subtype() != kNV12) {
        ZLog(kTag, this, kZLogDebug, "unsupported sample format.");
        return kZErrFail;
    }
    Lock lock(m_lock);
    if (m_globalError < 0) {
        ZLog(kTag, this, kZLogWarn, "global error %d was set.", m_globalError);
        return m_globalError;
    }
    const bool isKeyFrame = (options & kZMediaWriteKeyFrame) != 0;
    // The same picture again, after the transform settled on it: its frame
    // again with the next numbers, without the transform.
    m_isSameInput = !m_isAsync && !isKeyFrame && isSamePictureLocked(sample);
    if (m_isSameInput && m_pendingInputs.empty()) {
        std::vector<uint8_t> repeat;
        if (m_skipFrames.makeRepeat(repeat))
            return queueEncodedLocked(repeat, 0, static_cast<double>(sampleTimeOf(sample)) / 10000000.0);
    }
    const ZResult processed = processSampleLocked(lock, sample, isKeyFrame);
    if (processed.ok() && !m_isAsync)
        m_lastInput.reset(sample->buffer());
    if (processed.failed() || m_outputError < 0)
        return processed;
    ++m_framesInFlight;
    if (!m_isAsync) {
        const ZResult received = receiveOutputSamplesLocked();
        if (received.code() != 0) {
            ZLog(kTag, this, kZLogDebug, "FAILED: receiving output samples.");
            return received;
        }
        return processed;
    }
    if (m_encoderThread && !m_encoderThread->isCancelled() && m_callback)
        m_callback->signalWake();
    if (!m_hasProducedOutput)
        return processed;
    // From the first encoded frame on, each write returns once the next
    // encoded sample (or a failure) is signalled. The wait goes in steps
    // that look at the failure codes, the transform and the caller's
    // cancellation, so a stopped encoder thread cannot leave it waiting.
    m_isOutputSignalled = false;
    while (!m_isOutputSignalled) {
        if (m_globalError < 0 || m_outputError < 0 || !m_transform || !m_encoderThread ||
            m_encoderThread->isFinished() || ZThread::isCurrentThreadCancelled())
            break;
        m_output.wait_for(lock, std::chrono::duration<double>(kWaitStep));
    }
    if (m_globalError < 0)
        return m_globalError;
    return processed;
}

ZResult ZMFH264Encoder::processSampleLocked(Lock& lock, ZMediaSample* sample, bool isKeyFrame) {
    (void)lock;  // held throughout; named for the contract
    if (!m_transform)
        return kZErrFail;
    ZResult typeResult = kZOK;
    if (!m_isStreaming) {
        m_isStreaming = true;
        if (!m_isOutputTypeApplied)
            Z_RETURN_IF_FAILED(applyOutputTypeLocked());
        // Vendors 1 and 2 get a packed copy (rows of exactly the width).
        ZMediaType* type = sample->type();
        const int64_t yPitch = type->hasKey(kZMediaTypeYPitch) ? type->int64ForKey(kZMediaTypeYPitch) : m_width;
        const int64_t stride = (m_vendor == 1 || m_vendor == 2) ? m_width : yPitch;
        if (stride <= 0 || stride > UINT32_MAX)
            return kZErrFail;
        typeResult = applyInputTypeLocked(static_cast<uint32_t>(stride));
        if (typeResult.failed()) {
            ZLog(kTag, this, kZLogWarn, "failed to apply input type for encoder.");
            return typeResult;
        }
        if (m_isAsync) {
            m_callback = ZMFAsyncCallback::create(m_transform.get());
            ZRef<ZThread> thread;
            ZResult made = ZThread::detachNewThread(
                thread, ZSelector::createWithMethod(this, &ZMFH264Encoder::encoderThreadBody), "ZMFH264EncoderThread",
                /*registered=*/true);
            if (made.failed() || thread->start().failed()) {
                ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::processSample -> thread start with code [0x%x].",
                     hex(kZMFFail));
                return kZErrFail;
            }
            m_encoderThread = thread;
            m_pendingInputs.clear();
            m_hasProducedOutput = false;
            for (ZMFMessage message : {ZMFMessage::kBeginStreaming, ZMFMessage::kStartOfStream}) {
                const ZMFStatus status = m_transform->processMessage(message, nullptr);
                if (ZMFFailed(status)) {
                    ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::processSample -> ProcessMessage(%s) with code [0x%x].",
                         message == ZMFMessage::kBeginStreaming ? "MFT_MESSAGE_NOTIFY_BEGIN_STREAMING"
                                                                : "MFT_MESSAGE_NOTIFY_START_OF_STREAM",
                         hex(status));
                    return kZErrFail;
                }
            }
            const ZMFStatus begun = m_callback->begin();
            if (ZMFFailed(begun)) {
                ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::processSample -> BeginGetEvent with code [0x%x].", hex(begun));
                return kZErrFail;
            }
        }
    }
    ZRef<ZMFSample> input;
    Z_RETURN_IF_FAILED(copyFrameLocked(sample, input));
    m_pendingInputs.push_back(PendingInput{input, isKeyFrame});
    if (!m_isAsync)
        return writeSampleToEncoderLocked();
    return typeResult;
}

ZRef<ZMFMediaBuffer> ZMFH264Encoder::reusableInputBufferLocked(uint32_t size) {
    for (auto it = m_inputBuffers.begin(); it != m_inputBuffers.end(); ++it) {
        // Held by the list alone: no sample of the transform still uses it.
        if ((*it)->retainCount() != 1)
            continue;
        uint8_t* bytes = nullptr;
        uint32_t capacity = 0;
        if (!ZMFFailed((*it)->lock(&bytes, &capacity, nullptr)) && !ZMFFailed((*it)->unlock()) &&
            capacity >= size)
            return *it;
        // Too small for frames of this size: dropped.
        m_inputBuffers.erase(it);
        return nullptr;
    }
    return nullptr;
}

ZResult ZMFH264Encoder::copyFrameLocked(ZMediaSample* sample, ZRef<ZMFSample>& out) {
    ZMediaType* type = sample->type();
    ZMediaSampleBuffer* source = sample->buffer();
    if (!source)
        return kZErrFail;
    MMediaSampleBufferLocking* locking = ZConformsTo<MMediaSampleBufferLocking>(source);
    if (locking && locking->lock().failed())
        return kZErrFail;
    struct Unlock {
        MMediaSampleBufferLocking* locking;
        ~Unlock() {
            if (locking)
                locking->unlock();
        }
    } unlock{locking};
    const uint8_t* bytes = source->bytes();
    const uint64_t length = source->length();
    if (!bytes)
        return kZErrFail;

    const bool isPacked = m_vendor == 1 || m_vendor == 2;
    uint64_t size = length;
    if (isPacked) {
        const int64_t width = type->int64ForKey(kZMediaTypeWidth);
        const int64_t height = type->int64ForKey(kZMediaTypeHeight);
        // The frame must be the size the transform was set up for.
        if (width != m_width || height != m_height)
            return kZErrFail;
        size = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3 / 2;
    }
    if (size > UINT32_MAX)
        return kZErrFail;
    ZRef<ZMFMediaBuffer> buffer = reusableInputBufferLocked(static_cast<uint32_t>(size));
    ZMFStatus status = kZMFOK;
    if (!buffer) {
        status = m_loader->MFCreateMemoryBuffer(static_cast<uint32_t>(size), buffer);
        if (ZMFFailed(status)) {
            ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::processSample -> MFCreateMemoryBuffer with code [0x%x].",
                 hex(status));
            return kZErrFail;
        }
        if (m_inputBuffers.size() < kMaxInputBuffers)
            m_inputBuffers.push_back(buffer);
    }
    uint8_t* target = nullptr;
    status = buffer->lock(&target, nullptr, nullptr);
    if (ZMFFailed(status)) {
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::processSample -> Lock with code [0x%x].", hex(status));
        return kZErrFail;
    }
    if (isPacked) {
        // Luma and chroma rows each from their own plane, as the type places
        // them; both planes must lie inside the buffer.
        const int64_t yOffset = type->int64ForKey(kZMediaTypeYOffset);
        const int64_t yPitch = type->int64ForKey(kZMediaTypeYPitch);
        const int64_t uvOffset = type->int64ForKey(kZMediaTypeUVOffset);
        const int64_t uvPitch = type->int64ForKey(kZMediaTypeUVPitch);
        const int64_t chromaRows = m_height / 2;
        if (!ZPlaneFits(yOffset, yPitch, m_width, m_height, length) ||
            !ZPlaneFits(uvOffset, uvPitch, m_width, chromaRows, length)) {
            (void)buffer->unlock();  // the frame is refused either way
            return kZErrFail;
        }
        uint8_t* row = target;
        for (int64_t i = 0; i < m_height; ++i, row += m_width)
            memcpy(row, bytes + yOffset + i * yPitch, static_cast<size_t>(m_width));
        for (int64_t i = 0; i < chromaRows; ++i, row += m_width)
            memcpy(row, bytes + uvOffset + i * uvPitch, static_cast<size_t>(m_width));
    } else {
        memcpy(target, bytes, static_cast<size_t>(size));
    }
    status = buffer->unlock();
    if (ZMFFailed(status))
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::processSample -> Unlock with code [0x%x].", hex(status));
    status = buffer->setCurrentLength(static_cast<uint32_t>(size));
    if (ZMFFailed(status)) {
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::processSample -> SetCurrentLength with code [0x%x].", hex(status));
        return kZErrFail;
    }
    ZRef<ZMFSample> made;
    status = m_loader->MFCreateSample(made);
    if (ZMFFailed(status) || !made) {
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::processSample -> MFCreateSample with code [0x%x].", hex(status));
        return kZErrFail;
    }
    status = made->addBuffer(buffer.get());
    if (ZMFFailed(status)) {
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::processSample -> AddBuffer with code [0x%x].", hex(status));
        return kZErrFail;
    }
    (void)made->setSampleTime(sampleTimeOf(sample));  // a sample's setters cannot fail
    (void)made->setSampleDuration(static_cast<int64_t>(m_averageTimePerFrame));
    out = made;
    return kZOK;
}

ZResult ZMFH264Encoder::writeSampleToEncoderLocked() {
    if (m_pendingInputs.empty())
        return kZOK;
    PendingInput& entry = m_pendingInputs.front();
    if (entry.isKeyFrame) {
        const ZResult forced = ZMFHelpers::setCodecAPIValue(m_transform.get(), kZMFCodecForceKeyFrame, ZMFVariant::uint32(1));
        if (forced.failed()) {
            ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::writeSampleToEncoder -> key frame request failed with result [%d].",
                 forced.code());
            return kZErrFail;
        }
    }
    ZMFStatus status = m_transform->processInput(entry.sample.get());
    if (!m_isAsync && status == kZMFNotAccepting) {
        ZLog(kTag, this, kZLogDebug, "input buffer is full, receiving encoded frames.");
        while (status == kZMFNotAccepting) {
            if (receiveOutputSamplesLocked().code() != 0) {
                ZLog(kTag, this, kZLogDebug, "error during encoded samples receiving.");
                break;
            }
            status = m_transform->processInput(entry.sample.get());
        }
    }
    if (ZMFFailed(status)) {
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::writeSampleToEncoder -> ProcessInput with code [0x%x].", hex(status));
        return kZErrFail;
    }
    m_pendingInputs.erase(m_pendingInputs.begin());
    return kZOK;
}

// MARK: Output

ZResult ZMFH264Encoder::receiveOutputSamplesLocked() {
    if (!m_transform)
        return kZErrFail;
    if (m_globalError < 0) {
        ZLog(kTag, this, kZLogWarn, "global error %d was set.", m_globalError);
        signalOutputLocked();
        return m_globalError;
    }
    if (!m_transformProvidesSamples && !m_outputSample) {
        m_outputSample = ZMFHelpers::createOutputSample(m_loader.get(), m_transform.get());
        if (!m_outputSample)
            return kZErrFail;
    }
    ZResult result = kZOK;
    for (bool again = true; again;) {
        again = false;
        result = receiveOneLocked(&again);
        if (result.failed())
            break;
    }
    if (m_isAsync)
        signalOutputLocked();
    return result;
}

ZResult ZMFH264Encoder::receiveOneLocked(bool* outAgain) {
    auto outputError = [&](ZResult result) {
        m_outputError = result.code();
        return result;
    };
    if (!m_transformProvidesSamples) {
        ZRef<ZMFMediaBuffer> reset;
        ZMFStatus status = m_outputSample->bufferByIndex(0, reset);
        if (ZMFFailed(status)) {
            ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::receiveOutputSamples -> sample reset, GetBufferByIndex with code [0x%x].",
                 hex(status));
            return outputError(kZErrFail);
        }
        status = reset->setCurrentLength(0);
        if (ZMFFailed(status)) {
            ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::receiveOutputSamples -> sample reset, SetCurrentLength with code [0x%x].",
                 hex(status));
            return outputError(kZErrFail);
        }
    }
    ZMFOutputBuffer output;
    output.sample = m_transformProvidesSamples ? nullptr : m_outputSample;
    const ZMFStatus status = m_transform->processOutput(&output);
    if (status == kZMFNeedMoreInput) {
        ZLog(kTag, this, kZLogDebug, "need more input for output frames.");
        return m_isAsync ? outputError(kZErrFail) : ZResult(kZOK);
    }
    if (status == kZMFStreamChange) {
        ZLog(kTag, this, kZLogDebug, "stream format change happend.");
        ZRef<ZMFMediaType> type = ZMFHelpers::findOutputType(m_transform.get(), kZMFMajorVideo, kZMFSubtypeH264);
        if (!type)
            return kZOK;
        const ZMFStatus set = m_transform->setOutputType(type.get());
        if (ZMFFailed(set)) {
            ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::receiveOutputSamples -> SetOutputType with code [0x%x].", hex(set));
            return outputError(kZErrFail);
        }
        const bool hadExtra = m_outputType && (m_outputType->hasKey(kZMediaTypeExtraDataAnnexB) ||
                                               m_outputType->hasKey(kZMediaTypeExtraDataAVCC));
        const ZResult fetched = encoderExtraForMTLocked(type.get());
        if (fetched.ok()) {
            setOutputTypeExtraDataLocked(/*isForced=*/true);
            return kZOK;
        }
        return hadExtra ? ZResult(kZOK) : outputError(fetched);
    }
    if (ZMFFailed(status)) {
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::receiveOutputSamples -> ProcessOutput with code [0x%x].", hex(status));
        return outputError(kZErrFail);
    }
    if (output.status & kZMFOutputIncomplete) {
        ZLog(kTag, this, kZLogDebug, "got more frames.");
        if (m_isAsync) {
            ZLog(kTag, this, kZLogWarn, "async encoder returned status INCOMPLETE, error.");
            return outputError(kZErrFail);
        }
        *outAgain = true;
    }
    if (!output.sample || (output.status & kZMFOutputNoSample) == kZMFOutputNoSample) {
        ZLog(kTag, this, kZLogWarn, "empty sample or status NO_SAMPLE");
        return outputError(kZErrFail);
    }
    ZMFSample* encoded = output.sample.get();
    int64_t time = 0;
    if (ZMFFailed(encoded->sampleTime(&time))) {
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::receiveOutputSamples -> GetSampleTime with code [0x%x].",
             hex(kZMFAttributeNotFound));
        time = 0;
    }
    uint64_t flags = 0;
    uint32_t discontinuity = 0;
    const ZMFStatus read = encoded->getUINT32(kZMFDiscontinuityKey, &discontinuity);
    if (!ZMFFailed(read) && discontinuity != 0)
        flags = kZMediaSampleDiscontinuity;
    else if (ZMFFailed(read) && read != kZMFAttributeNotFound)
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::receiveOutputSamples -> MFSampleExtension_Discontinuity with code [0x%x].",
             hex(read));
    ZRef<ZMFMediaBuffer> buffer;
    if (ZMFFailed(encoded->bufferByIndex(0, buffer)))
        return outputError(kZErrFail);
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (ZMFFailed(buffer->lock(&bytes, nullptr, &length))) {
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::receiveOutputSamples -> Lock with code [0x%x].", hex(kZMFFail));
        return outputError(kZErrFail);
    }
    std::vector<uint8_t> data(bytes, bytes + length);
    if (ZMFFailed(buffer->unlock()))
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::receiveOutputSamples -> Unlock with code [0x%x].", hex(kZMFFail));

    if (ZMFWidenStartCodes(data).failed()) {
        ZLog(kTag, this, kZLogWarn, "failed to convert annexb stream nalu start codes.");
        return outputError(kZErrFail);
    }
    if (!m_parameterSets) {
        std::vector<uint8_t> sets;
        if (ZMFFindParameterSets(data.data(), data.size(), sets).failed())
            return kZErrFail;
        m_parameterSets = ZData::dataWithBytes(sets.data(), sets.size());
        setOutputTypeExtraDataLocked(/*isForced=*/false);
    }
    if (!m_isAsync) {
        if (m_parameterSets.get() != m_followedSets) {
            m_followedSets = m_parameterSets.get();
            (void)m_skipFrames.setParameterSets(static_cast<const uint8_t*>(m_parameterSets->bytes()),
                                                m_parameterSets->length());  // a stream not followed is left as it is
        }
        // Numbered after the repeats made without the transform; a frame
        // that cannot be would break the stream.
        if (!m_skipFrames.takeEncodedFrame(data, m_isSameInput)) {
            ZLog(kTag, this, kZLogWarn, "encoded frame cannot follow the repeats made before it.");
            return outputError(kZErrFail);
        }
    }
    --m_framesInFlight;
    m_hasProducedOutput = true;
    const ZResult queued = queueEncodedLocked(data, flags, static_cast<double>(time) / 10000000.0);
    if (queued.failed())
        return outputError(queued);
    if (m_isAsync)
        signalOutputLocked();
    return kZOK;
}

ZResult ZMFH264Encoder::queueEncodedLocked(std::vector<uint8_t>& data, uint64_t flags, double timestamp) {
    if (m_outputSubtype == kZMediaTypeAVCC && ZMFRewriteStartCodesAsLengths(data.data(), data.size()).failed())
        return kZErrFail;
    ZRef<ZMediaSampleBuffer> pooled = m_bufferPool->dequeueBuffer();
    if (!pooled || pooled->setBytes(data.data(), data.size()).failed())
        return kZErrFail;
    ZRef<ZMediaSample> made = ZMediaSample::sampleWithBuffer(m_outputType.get(), pooled.get(), flags, timestamp, nullptr);
    if (!made || m_outputQueue->addObject(made.get()).failed())
        return kZErrFail;
    return kZOK;
}

bool ZMFH264Encoder::isSamePictureLocked(ZMediaSample* sample) const {
    if (!m_lastInput || sample->buffer() != m_lastInput.get())
        return false;
    ZRef<ZObject> unchanged = sample->attachmentForKey(kZMediaSampleAttachmentUnchanged);
    ZNumber* flag = ZConformsTo<ZNumber>(unchanged.get());
    return flag && flag->boolValue();
}

ZRef<ZMediaSample> ZMFH264Encoder::readSample() {
    Lock lock(m_lock);
    if (m_outputQueue->count() == 0)
        return nullptr;
    ZRef<ZObject> first = m_outputQueue->objectAtIndex(0);
    (void)m_outputQueue->removeObjectAtIndex(0);  // index 0 exists: counted above
    return ZRef<ZMediaSample>(ZConformsTo<ZMediaSample>(first.get()));
}

// MARK: Parameter sets

ZResult ZMFH264Encoder::encoderExtraForMTLocked(ZMFMediaType* type) {
    std::vector<uint8_t> blob;
    const ZMFStatus status = type ? type->getBlob(kZMFSequenceHeaderKey, &blob) : kZMFInvalidArgument;
    if (ZMFFailed(status)) {
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::encoderExtraForMT -> GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER) with code [0x%x].",
             hex(status));
        return kZErrFail;
    }
    if (blob.empty()) {
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::encoderExtraForMT -> EXTRA with code [0x%x].", hex(kZMFFail));
        return kZErrFail;
    }
    if (ZMFWidenStartCodes(blob).failed()) {
        ZLog(kTag, this, kZLogWarn, "failed to convert annexb nalu start codes.");
        return kZErrFail;
    }
    m_parameterSets = ZData::dataWithBytes(blob.data(), blob.size());
    return kZOK;
}

void ZMFH264Encoder::setOutputTypeExtraDataLocked(bool isForced) {
    if (!m_outputType || !m_parameterSets)
        return;
    if (!isForced &&
        (m_outputType->hasKey(kZMediaTypeExtraDataAnnexB) || m_outputType->hasKey(kZMediaTypeExtraDataAVCC)))
        return;
    ZRef<ZObject> copied = m_outputType->mutableCopy();
    ZMutableMediaType* copy = ZConformsTo<ZMutableMediaType>(copied.get());
    if (!copy)
        return;
    const auto* sets = static_cast<const uint8_t*>(m_parameterSets->bytes());
    ZResult set = kZOK;
    if (m_outputSubtype == kZMediaTypeH264) {
        set = copy->setObjectForKey(kZMediaTypeExtraDataAnnexB, m_parameterSets.get());
    } else {
        ZRef<ZMutableData> record = ZH264AVCCFromAnnexB(sets, m_parameterSets->length(), 4);
        set = record ? copy->setObjectForKey(kZMediaTypeExtraDataAVCC, record.get())
                     : copy->setObjectForKey(kZMediaTypeExtraDataAVCC, m_parameterSets.get());
    }
    if (set.failed())
        return;
    m_outputType.reset(copy);
}

// MARK: Event loop

void ZMFH264Encoder::encoderThreadBody() {
    Lock lock(m_lock);
    ZLog(kTag, this, kZLogDebug, "thread started.");
    ZRef<ZMFAsyncCallback> callback = m_callback;
    auto stop = [&](int32_t error) {
        if (error < 0 && m_globalError >= 0)
            m_globalError = error;
    };
    while (callback && !ZThread::isCurrentThreadCancelled()) {
        if (callback->hasFailed()) {
            ZLog(kTag, this, kZLogWarn, "async encoder method failed (1).");
            stop(kZErrFail);
            break;
        }
        lock.unlock();
        ZResult woke = kZErrTimeout;
        while (woke == kZErrTimeout && !ZThread::isCurrentThreadCancelled())
            woke = callback->waitWake(kWaitStep);
        lock.lock();
        if (ZThread::isCurrentThreadCancelled())
            break;
        if (woke.failed()) {
            ZLog(kTag, this, kZLogWarn, "event wait failed with status 0x%x.", static_cast<unsigned>(woke.code()));
            stop(kZErrFail);
            break;
        }
        if (callback->hasFailed()) {
            ZLog(kTag, this, kZLogWarn, "async encoder method failed (2).");
            stop(kZErrFail);
            break;
        }
        ZResult result = kZOK;
        while (callback->needInput().load() > 0 && !m_pendingInputs.empty()) {
            result = writeSampleToEncoderLocked();
            if (result.failed())
                break;
            callback->needInput().fetch_sub(1);
        }
        while (result.ok() && callback->haveOutput().load() > 0) {
            result = receiveOutputSamplesLocked();
            if (result.failed())
                break;
            callback->haveOutput().fetch_sub(1);
        }
        if (result.failed()) {
            stop(result.code());
            break;
        }
    }
    // A writer waiting for output must see that no more will come.
    signalOutputLocked();
    ZLog(kTag, this, kZLogDebug, "thread finished.");
}
