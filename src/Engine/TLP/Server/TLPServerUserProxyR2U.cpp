#include "Engine/TLP/Server/TLPServerUserProxyR2U.h"

#include <cstring>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "Engine/TLP/Protocol/TLPChannelZeroCode.h"
#include "Engine/TLP/Protocol/TLPChannelZeroRecords.h"
#include "Engine/TLP/Protocol/TLPControlPayload.h"
#include "Engine/TLP/Protocol/TLPFraming.h"
#include "Engine/TLP/Protocol/TLPPacket.h"
#include "Engine/TLP/Server/TLPServerUserProxyU2R.h"
#include "Engine/TLP/TLPTransportSrc.h"

Z_DEFINE_CLASS_NAME(TLPServerUserProxyR2U);

namespace {
constexpr char kTag[] = "TLPServerUserProxy";
}  // namespace

ZRef<TLPServerUserProxyR2U> TLPServerUserProxyR2U::create(TLPTransportSrc* viewerSource, TLPTransportSrc* agentSource,
                                                          ZInputStream* agentInput, ZOutputStream* agentOutput,
                                                          TLPServerUserProxyU2R* u2r) {
    ZRef<TLPServerUserProxyR2U> half(new TLPServerUserProxyR2U);
    half->m_viewerSource.reset(viewerSource);
    half->m_agentSource.reset(agentSource);
    half->m_agentInput.reset(agentInput);
    half->m_agentOutput.reset(agentOutput);
    half->m_u2r.reset(u2r);
    return half;
}

TLPServerUserProxyR2U::~TLPServerUserProxyR2U() {
    close();
    ZLog(kTag, this, kZLogDebug, "~TLPServerUserProxyR2U");
}

void* TLPServerUserProxyR2U::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPServerUserProxyR2U, ZObject, MTLPTransportCallback>(this, name);
}

void TLPServerUserProxyR2U::close() {
    ZRef<TLPTransportSrc> agentSource;
    ZRef<ZInputStream> input;
    ZRef<ZOutputStream> output;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        agentSource = m_agentSource;
        input = m_agentInput;
        output = m_agentOutput;
    }
    if (agentSource)
        agentSource->cancel();
    if (output)
        output->cancel();
    if (input)
        input->cancel();
}

ZResult TLPServerUserProxyR2U::writePacketLocked(uint8_t type, int64_t channel, const void* payload,
                                                 uint64_t length) {
    if (!m_agentOutput)
        return kZErrNotReady;
    uint8_t header[TLPPacket::kMaxHeaderLength];
    const uint64_t headerLength = TLPPacket::encodeHeader(header, type, channel, 0, length);
    m_packet.resize(headerLength + length);
    std::memcpy(m_packet.data(), header, headerLength);
    if (length > 0)
        std::memcpy(m_packet.data() + headerLength, payload, length);
    return m_agentOutput->write(m_packet.data(), m_packet.size());
}

ZResult TLPServerUserProxyR2U::sendRecord(uint32_t code, const uint8_t* body, uint64_t length) {
    ZRef<ZWriteByteBuffer> record = ZWriteByteBuffer::create();
    Z_RETURN_IF_FAILED(TLPFraming::encodeRecord(*record, /*isVarint=*/false, code, body, length));
    std::lock_guard<std::mutex> guard(m_lock);
    return writePacketLocked(TLPC_Data, 0, record->bytes(), record->length());
}

ZResult TLPServerUserProxyR2U::requestOpenChannel(int64_t channel, const uint8_t* serviceName, uint64_t length) {
    ZRef<TLPServerUserProxyU2R> u2r;
    ZRef<TLPTransportSrc> agentSource;
    ZRef<TLPTransportSrc> viewerSource;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        u2r = m_u2r;
        agentSource = m_agentSource;
        viewerSource = m_viewerSource;
    }
    TLPOpenChannelRecord record;
    record.channel = channel;
    if (serviceName && length > 0)
        record.serviceName.assign(serviceName, serviceName + length);
    ZRef<ZWriteByteBuffer> body = ZWriteByteBuffer::create();
    Z_RETURN_IF_FAILED(record.encode(*body));
    // Both links route the channel before the agent hears of it: the agent
    // may answer at once, and the viewer then sends on the channel straight
    // away, before this call has returned. Data of a channel its link does
    // not route yet is dropped.
    if (agentSource && u2r)
        agentSource->addChannelHandler(channel, u2r.get(), nullptr);
    if (viewerSource) {
        ZRef<ZData> service = ZData::dataWithBytes(serviceName, length);
        viewerSource->addChannelHandler(channel, this, service.get());
    }
    const ZResult sent =
        sendRecord(kTLPChannelZeroOpenChannel, static_cast<const uint8_t*>(body->bytes()), body->length());
    if (sent.failed()) {
        if (agentSource)
            agentSource->removeHandlerForChannel(channel);
        if (viewerSource)
            viewerSource->removeHandlerForChannel(channel);
    }
    return sent;
}

ZResult TLPServerUserProxyR2U::requestCloseChannel(int64_t channel) {
    ZRef<TLPTransportSrc> agentSource;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        agentSource = m_agentSource;
    }
    if (agentSource)
        agentSource->removeHandlerForChannel(channel);
    TLPCloseChannelRecord record;
    record.channel = channel;
    ZRef<ZWriteByteBuffer> body = ZWriteByteBuffer::create();
    Z_RETURN_IF_FAILED(record.encode(*body));
    return sendRecord(kTLPChannelZeroCloseChannel, static_cast<const uint8_t*>(body->bytes()), body->length());
}

void TLPServerUserProxyR2U::sendControl(uint8_t type, const TLPControlPayload& payload) {
    ZRef<ZWriteByteBuffer> body = ZWriteByteBuffer::create();
    ZResult result = payload.encode(type, *body);
    if (result.ok()) {
        std::lock_guard<std::mutex> guard(m_lock);
        result = writePacketLocked(type, 0, body->bytes(), body->length());
    }
    if (result.failed())
        failureObservers.fire(result);
}

void TLPServerUserProxyR2U::sendNetInfo(int64_t rtt, int64_t rate, int64_t pending) {
    TLPControlPayload payload;
    payload.rtt = rtt;
    payload.rate = rate;
    payload.pending = pending;
    sendControl(TLPC_NetInfo, payload);
}

void TLPServerUserProxyR2U::sendAuthRequest(int32_t method, ZDictionary* credentials) {
    TLPControlPayload payload;
    payload.value = method;
    payload.dictionary.reset(credentials);
    ZRef<ZWriteByteBuffer> probe = ZWriteByteBuffer::create();
    if (payload.encode(TLPC_AuthRequest, *probe).failed())
        payload.dictionary = nullptr;  // one that cannot be written goes as none
    sendControl(TLPC_AuthRequest, payload);
}

void TLPServerUserProxyR2U::sendCurtainStatus(bool isLocked, bool lockAvailable, uint32_t flags) {
    TLPControlPayload payload;
    payload.isLocked = isLocked;
    payload.lockAvailable = lockAvailable;
    payload.hasFlags = true;
    payload.flags = flags;
    sendControl(TLPC_CurtainStatus, payload);
}

void TLPServerUserProxyR2U::sendPeerInfo(ZDictionary* info) {
    TLPControlPayload payload;
    payload.dictionary.reset(info);
    sendControl(TLPC_PeerInfo, payload);
}

void TLPServerUserProxyR2U::receiveData(int64_t channel, const void* bytes, uint64_t length) {
    ZResult result = kZOK;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto* at = static_cast<const uint8_t*>(bytes);
        // The agent's reader takes data packets of a bounded payload.
        while (length > 0 && result.ok()) {
            const uint64_t piece = std::min<uint64_t>(length, TLPPacket::kMaxDataPayload);
            result = writePacketLocked(TLPC_Data, channel, at, piece);
            at += piece;
            length -= piece;
        }
    }
    if (result.failed() && result.code() != kZErrCancelled)
        failureObservers.fire(result);
}

void TLPServerUserProxyR2U::channelClosed() {
    std::lock_guard<std::mutex> guard(m_lock);
}
