// TLPVideoServer: the frame loop. While video runs, the video thread reads
// frames from the capture source as the viewer's acknowledgements allow,
// repeats the last one while the encoder still refines it, encodes each with
// the module lock released and sends the encoded frames between begin and
// end markers, adapting the encoder's quality or bitrate as it goes.
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZWaitHandle.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborMedia/Capture/ZVideoIn.h"
#include "ArborMedia/Media/ZMediaCodecInterfaces.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaTransform.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZSampleWindowList.h"
#include "ArborMedia/ScreenEncoder/MTLPEncoderInterfaces.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageFrameAck.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageFrameData.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageFrameMarker.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageMediaType.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageWindowList.h"
#include "Engine/TLP/Protocol/Video/TLPVideoRDPLogonError.h"
#include "Engine/TLP/Video/TLPVideoInProxy.h"
#include "Engine/TLP/Video/TLPVideoServer.h"

namespace {

constexpr char kTag[] = "TLPVideoServer";

}  // namespace

ZResult TLPVideoServer::sendLoopLocked(Lock& lock, ZRef<ZObject>& error) {
    ZResult last = kZErrFail;
    for (;;) {
        if (m_isStopping)
            return last;
        // Cleared before the pass looks at anything: a sample the capture
        // thread announces without the module lock, or a message queued
        // while a write had the lock released, then still ends this pass's
        // wait instead of waiting out the whole frame wait.
        if (m_wakeEvent)
            m_wakeEvent->reset();
        processPendingMessagesLocked(lock);
        if (m_isStopping)
            return last;
        if (m_videoState != kVideoRunning || !m_videoIn || !m_encoder)
            return kZOK;

        ZRef<ZMediaSample> sample;
        ZResult result = kZOK;
        // The proxy first: a failure it holds ends the loop before another
        // read; a logon error goes to the viewer once.
        auto read = [&] {
            int32_t failure = 0;
            int32_t logonError = 0;
            if (m_videoInProxy)
                m_videoInProxy->readState(failure, error, logonError);
            if (logonError < 0) {
                ZRef<TLPVideoRDPLogonError> message = TLPVideoRDPLogonError::messageWith(static_cast<uint32_t>(logonError));
                (void)sendVideoMessageLocked(lock, message.get());  // a failed write shows on the transport
            }
            if (failure < 0) {
                result = failure;
                return;
            }
            uint8_t flag = 0;
            result = m_videoIn->readSample(sample, flag);
        };
        if (m_pacing.mayTakeFrame())
            read();
        if (!sample && !m_isStopping) {
            // The frame wait paces repeats and the checks of a full window,
            // and asks a source that does not announce its samples again.
            // Otherwise nothing falls due by time alone: a sample, a message
            // or a notification wakes the thread.
            const bool isTimed = !m_pacing.mayTakeFrame() || canRepeatLocked() ||
                                 !(m_videoIn && m_videoIn->announcesSamples());
            lock.unlock();
            (void)pause(isTimed ? kFrameWait : kQuietFrameWait, /*isWakeable=*/true);  // woken or timed out, the pass goes on
            lock.lock();
            if (result.ok() && m_pacing.mayTakeFrame() && !m_isStopping && m_videoIn)
                read();
        }
        if (m_isStopping)
            return kZErrCancelled;
        if (result.failed()) {
            ZLog(kTag, this, kZLogWarn, "got error %d, passing videoin error", static_cast<int>(result.code()));
            return kErrVideoInFailed;
        }

        MTLPEncoderFrameInfo* frameInfo = ZConformsTo<MTLPEncoderFrameInfo>(m_encoder.get());
        if (sample) {
            if (m_videoInRetries > 0) {
                ZLog(kTag, this, kZLogInfo, "got sample, resetting videoin fail count");
                m_videoInRetries = 0;
            }
            m_pacing.setMayTakeFrame(false);
            m_repeatCount = 0;
            m_lastSample = sample;
            m_pacing.checkWindow();
        } else {
            if (!shouldRepeatLocked()) {
                m_pacing.checkWindow();
                continue;
            }
            // The same picture again, a little later, for the encoder to
            // refine; the buffer is shared, not copied.
            sample = ZMediaSample::sampleWithBuffer(m_lastSample->type(), m_lastSample->buffer(), m_lastSample->flags(),
                                                    m_lastSample->storedTimestamp() + kRepeatInterval, nullptr);
            if (!sample)
                return kZErrFail;  // no memory for the sample
            m_lastSample = sample;
            if (++m_repeatCount >= kMaxRepeats) {
                m_repeatCount = 0;
                if (!(frameInfo && frameInfo->hasPendingTiles()))
                    m_lastSample.reset();
            }
        }

        ZRef<ZObject> windows = sample->attachmentForKey(kZMediaSampleAttachmentWindowList);
        if (ZSampleWindowList* list = ZConformsTo<ZSampleWindowList>(windows.get())) {
            ZRef<TLPVideoMessageWindowList> message = TLPVideoMessageWindowList::init();
            message->setWindowList(ZRef<ZSampleWindowList>(list));
            (void)sendVideoMessageLocked(lock, message.get());  // a failed write shows on the transport
        }
        int64_t latency = 0;
        ZRef<ZObject> latencyValue = sample->attachmentForKey(kZMediaSampleAttachmentLatency);
        if (ZNumber* number = ZConformsTo<ZNumber>(latencyValue.get()))
            latency = number->longLongValue();
        adaptRateLocked();

        // Only this thread changes the encoder, so it stays while the lock
        // is released for the encoding.
        ZRef<ZMediaTransform> encoder = m_encoder;
        const int64_t started = monotonicMicroseconds();
        lock.unlock();
        const ZResult written = encoder->writeSample(sample.get(), 0);
        lock.lock();
        const int64_t encodingTime = monotonicMicroseconds() - started;
        if (written.failed()) {
            MHardwareCodecParams* hardware = ZConformsTo<MHardwareCodecParams>(encoder.get());
            const bool usesHardware = hardware && hardware->usesHardware();
            if (written.code() == kErrOpenCL) {
                ZLog(kTag, this, kZLogWarn, "ZVS failed to init OpenCL, disabling it");
                m_openCLAllowed = false;
                return kZOK;
            }
            if (m_h264Params && usesHardware) {
                ZLog(kTag, this, kZLogWarn, "hw h264 encoder fails, disabling");
                m_hardwareH264Allowed = false;
                return kZOK;
            }
            if (m_hevcParams && usesHardware) {
                ZLog(kTag, this, kZLogWarn, "hw hevc encoder fails, disabling");
                m_hardwareHEVCAllowed = false;
                return kZOK;
            }
            return kErrEncoderFailed;
        }
        last = written;

        bool isEndOfFrame = true;
        for (;;) {
            ZRef<ZMediaSample> output = m_extOutput ? m_extOutput->readSample(&isEndOfFrame) : encoder->readSample();
            if (!output)
                break;
            appendFrameMarkerLocked(/*isBegin=*/true);
            appendFrameLocked(output.get(), latency, encodingTime);
            if (isEndOfFrame)
                appendFrameMarkerLocked(/*isBegin=*/false);
        }
        // The frame's messages leave together, in one write.
        flushVideoMessagesLocked(lock);
    }
}

bool TLPVideoServer::shouldRepeatLocked() { return canRepeatLocked() && m_pacing.mayTakeFrame(); }

bool TLPVideoServer::canRepeatLocked() {
    MTLPEncoderFrameInfo* frameInfo = ZConformsTo<MTLPEncoderFrameInfo>(m_encoder.get());
    const bool isPending = (frameInfo && frameInfo->hasPendingTiles()) ||
                           (m_h264Params && m_h264Params->pendingFrameCount() > 0) ||
                           (m_hevcParams && m_hevcParams->pendingFrameCount() > 0);
    return isPending && m_lastSample && m_repeatCount < kMaxRepeats;
}

void TLPVideoServer::appendFrameLocked(ZMediaSample* sample, int64_t latency, int64_t encodingTime) {
    ZMediaType* type = sample->type();
    if (!m_lastMediaType || !m_lastMediaType->isEqual(type)) {
        ZLog(kTag, this, kZLogInfo, "sending new media type");
        ZRef<TLPVideoMessageMediaType> message =
            TLPVideoMessageMediaType::messageWith(type ? type->subtype() : 0, ZRef<ZMediaType>(type));
        (void)appendVideoMessageLocked(message.get());  // goes out with the frame; a failed write shows on the transport
        m_lastMediaType.reset(type);
    }
    ZRef<TLPVideoMessageFrameData> frame = TLPVideoMessageFrameData::init();
    frame->setSubtype(type ? static_cast<uint32_t>(type->subtype()) : 0);
    frame->setReserved(0);
    frame->setSample(ZRef<ZMediaSample>(sample));
    const bool asksAck = TLPVideoPacing::kWindow > 0;
    frame->setExpectsAck(asksAck);
    frame->setHasStatistics(true);
    frame->setCaptureLatency(latency);
    frame->setEncodeTime(encodingTime);
    if (m_qualityControl) {
        frame->setHasQuality(true);
        frame->setQuality(m_pacing.quality());
    } else {
        frame->setHasBitRate(true);
        frame->setBitRate(m_pacing.bitrate());
    }
    if (m_encoder) {
        if (ZRef<ZString> name = m_encoder->codecName())
            frame->setEncoderName(name);
    }
    frame->setEncoderValue(m_h264Params   ? m_h264Params->pendingFrameCount()
                           : m_hevcParams ? m_hevcParams->pendingFrameCount()
                                          : 0);
    if (m_videoIn)
        frame->setSourceName(m_videoIn->methodName());
    frame->setTotalTime(latency + encodingTime);
    const double sampleTime = sample->storedTimestamp();
    const uint64_t size = appendVideoMessageLocked(frame.get(), /*isFrameData=*/true);
    if (asksAck) {
        TLPVideoPacing::InFlight sent;
        sent.sampleTime = sampleTime;
        sent.sendTime = static_cast<double>(ZDate::referenceTimeMicroseconds()) / 1e6;
        sent.size = static_cast<int64_t>(size);
        m_pacing.frameSent(sent);
    }
}

void TLPVideoServer::appendFrameMarkerLocked(bool isBegin) {
    ZRef<TLPVideoMessageFrameMarker> marker = TLPVideoMessageFrameMarker::messageWith(isBegin);
    (void)appendVideoMessageLocked(marker.get());  // goes out with the frame; a failed write shows on the transport
}

void TLPVideoServer::handleFrameAckLocked(MDataDecoder& decoder) {
    ZRef<TLPVideoMessageFrameAck> ack = TLPVideoMessageFrameAck::init();
    if (ZCheckResult(ack->decodeWithCoder(decoder)).failed())
        return;  // the check logs it; the message is dropped
    TLPVideoPacing::InFlight acknowledged;
    if (!m_pacing.acknowledge(acknowledged)) {
        ZLog(kTag, this, kZLogWarn, "BAD ACK");
        return;
    }
    if (m_videoState == kVideoRunning)
        m_pacing.checkWindow();
}

size_t TLPVideoServer::framesInFlight() {
    Lock lock(this->lock());
    return m_pacing.inFlightCount();
}

void TLPVideoServer::adaptRateLocked() {
    const TLPVideoPacing::Control control = m_qualityControl ? TLPVideoPacing::Control::kQuality
                                            : m_rateControl  ? TLPVideoPacing::Control::kRate
                                                             : TLPVideoPacing::Control::kNone;
    const TLPVideoPacing::Change change = m_pacing.adapt(control, monotonicMicroseconds());
    // A refused setting leaves the encoder's own; the frames carry ours.
    if (change.isQualityChanged)
        (void)m_qualityControl->setQuality(m_pacing.quality());
    if (change.isBitrateChanged)
        (void)m_rateControl->setBitrate(m_pacing.bitrate());
}
