#include "Engine/TLP/Server/TLPServerChannels.h"

#include <algorithm>
#include <cinttypes>

#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Device/ZDeviceInfo.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "ArborFoundation/Streams/MMultichannel.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "ArborModules/Sockets/ZSocketDispatcherVirtual.h"
#include "ArborModules/Sockets/ZSocketVirtual.h"
#include "Engine/TLP/Protocol/TLPAuthMethod.h"
#include "Engine/TLP/Protocol/TLPChannelZeroCode.h"
#include "Engine/TLP/Server/TLPChannelParams.h"
#include "Engine/TLP/Server/TLPRelayServer.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Engine/TLP/Server/TLPServerModule.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/Server/TLPServerUserProxyR2U.h"
#include "Engine/TLP/TLPClock.h"
#include "Engine/TLP/TLPTransportChannelInfo.h"
#include "Engine/TLP/TLPTransportDest.h"
#include "Engine/TLP/TLPTransportSrc.h"

namespace {

constexpr char kTag[] = "TLPServer";

// The virtual sockets of the dispatcher: the new channel zero and the relay
// listener.
constexpr uint16_t kChannelZeroSocket = 0;
constexpr uint16_t kRelaySocket = 1;

bool contains(const std::vector<uint16_t>& ports, uint16_t port) {
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

}  // namespace

TLPServerChannels::TLPServerChannels(TLPServer& server, int32_t mode)
    : TLPServerRole(server),
      m_passesRemoteControlToAgent(mode == TLPServer::kService),
      m_isBehindService(mode == TLPServer::kAgentLocal) {}

TLPServerChannels::~TLPServerChannels() = default;

void TLPServerChannels::setRelayListener(ZServerSocket* listener) {
    Lock lock(m_server.m_lock);
    m_relayListener.reset(listener);
}

void TLPServerChannels::addClientInfoObserver(ZRef<ZSelector> observer) {
    m_clientInfoObservers.add(std::move(observer));
}
void TLPServerChannels::addChannelObserver(ZRef<ZSelector> observer) { m_channelObservers.add(std::move(observer)); }
void TLPServerChannels::addSessionStateObserver(ZRef<ZSelector> observer) {
    m_sessionStateObservers.add(std::move(observer));
}

ZResult TLPServerChannels::startMultichannel() {
    Lock lock(m_server.m_lock);
    if (m_server.m_isStopped || !m_server.m_dest || !m_server.m_src)
        return ZCheckResult(kZErrNotReady);
    ZLog(kTag, &m_server, kZLogDebug, "starting multichannel");
    Z_RETURN_IF_FAILED(m_server.m_dest->startMultichannel());
    // Called on the reader thread between units: the next bytes read are
    // parsed as packets.
    m_server.m_src->useMultichannel();
    return kZOK;
}

// --- Client and server information ---------------------------------------

ZResult TLPServerChannels::handleClientInfoLocked(const uint8_t* body, uint64_t length) {
    ZLog(kTag, &m_server, kZLogDebug, "client info");
    ZByteBuffer in(body, length);
    Z_RETURN_IF_FAILED(m_clientInformation.decode(in));
    if (m_clientInfoObservers.isEmpty()) {
        sendServerInfoLocked();
        return kZOK;
    }
    ZRef<TLPServer> self(&m_server);
    m_server.m_queuedCalls.addLocked([self] { self->m_channels.m_clientInfoObservers.fire(self.get()); });
    return kZOK;
}

void TLPServerChannels::sendServerInfo() {
    Lock lock(m_server.m_lock);
    if (!m_server.m_isStopped)
        sendServerInfoLocked();
}

void TLPServerChannels::sendServerInfoLocked() {
    ZLog(kTag, &m_server, kZLogDebug, "sending server info");
    TLPServerInfoRecord info;
    ZRef<ZDeviceInfo> device = ZDeviceInfo::sharedInstance();
    if (m_server.m_params->osNameOverride)
        info.platform = ZStringToUTF8(m_server.m_params->osNameOverride);
    else if (device)
        info.platform = ZStringToUTF8(device->platformName());
    if (m_server.m_params->osVersionOverride) {
        info.platformVersion = ZStringToUTF8(m_server.m_params->osVersionOverride);
    } else if (device) {
        int32_t major = 0, minor = 0, build = 0;
        device->getOSVersion(&major, &minor, &build);
        info.platformVersion =
            std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
    }
    if (m_server.m_handshake.requestedMethodLocked() == kTLPAuthMethodAskToObserve)
        info.features.push_back(0);
    info.supportedCommands = {
        kTLPChannelZeroOpenChannel,   kTLPChannelZeroCloseChannel, kTLPChannelZeroSessionListRequest,
        kTLPChannelZeroSelectSession, kTLPChannelZeroBye,          kTLPChannelZeroPing};
    (void)m_server.m_dest->sendMessage(kTLPChannelZeroServerInfo, &info);  // a failed send shows on the failure path
}

bool TLPServerChannels::viewerSupportsCommandLocked(int64_t code) const {
    const std::vector<int64_t>& commands = m_clientInformation.supportedCommands;
    return std::find(commands.begin(), commands.end(), code) != commands.end();
}

// --- Channels ----------------------------------------------------------------

ZResult TLPServerChannels::handleOpenChannelRequestLocked(const uint8_t* body, uint64_t length) {
    ZByteBuffer in(body, length);
    TLPOpenChannelRecord record;
    Z_RETURN_IF_FAILED(record.decode(in));
    const std::string name(record.serviceName.begin(), record.serviceName.end());
    ZLog(kTag, &m_server, kZLogInfo, "opening channel %" PRId64 " (%s)", record.channel, name.c_str());
    // Channel 0 is channel zero itself, and a channel serves one handler.
    if (record.channel <= 0 || m_server.m_src->channelInfoForChannel(record.channel)) {
        ZLog(kTag, &m_server, kZLogDebug, "channel %" PRId64 " cannot be opened", record.channel);
        sendChannelOpenStatus(record.channel, kZErrFail);
        return kZOK;
    }
    handleOpenChannel(record.channel, record.serviceName);
    return kZOK;
}

void TLPServerChannels::handleOpenChannel(int64_t channel, const std::vector<uint8_t>& serviceName) {
    Lock lock(m_server.m_lock);
    if (m_server.m_isStopped)
        return;
    m_server.startPingTimer();
    ZRef<ZData> parameters = ZData::dataWithBytes(serviceName.data(), serviceName.size());
    bool isServed = false;
    // 2. A running module may take further channels.
    for (const ZRef<TLPServerModule>& module : m_modules) {
        if (!module->acceptsChannel(channel, serviceName.data(), serviceName.size()))
            continue;
        isServed = true;
        if (!module->requiresAuthentication() || !m_server.m_handshake.isMissingAuthenticationForRC()) {
            m_server.m_src->addChannelHandler(channel, module.get(), parameters.get());
            sendChannelOpenStatus(channel, 0);
        } else {
            sendChannelOpenStatus(channel, TLPServer::kErrNoPermission);
        }
        break;
    }
    // 3. The registered modules, in registration order.
    if (!isServed) {
        ZRef<ZClassFactory> factory = ZClassFactory::shared();
        const int64_t count = factory->implementationCount(true, TLPServerModule::kClassName);
        for (int64_t i = 0; i < count; ++i) {
            ZRef<ZObject> object = factory->createInstance(true, TLPServerModule::kClassName, i);
            ZRef<TLPServerModule> module(ZConformsTo<TLPServerModule>(object));
            if (!module)
                continue;
            ZLog(kTag, &m_server, kZLogDebug, "trying %s", module->className());
            if (!module->acceptsChannel(channel, serviceName.data(), serviceName.size()))
                continue;
            const bool isRemoteControl = module->requiresAuthentication();
            if (isRemoteControl && m_server.m_handshake.isMissingAuthenticationForRC()) {
                ZLog(kTag, &m_server, kZLogDebug, "RC channel requiring auth, but no auth, telling no permission");
                sendChannelOpenStatus(channel, TLPServer::kErrNoPermission);
                return;
            }
            if (isRemoteControl && m_passesRemoteControlToAgent) {
                ZLog(kTag, &m_server, kZLogDebug, "RC channel in service, passing to agent");
                break;
            }
            isServed = true;
            module->addFailureObserver(ZSelector::createWithMethod(this, &TLPServerChannels::moduleDidFail));
            m_server.m_src->addChannelHandler(channel, module.get(), parameters.get());
            sendChannelOpenStatus(channel, 0);
            module->start(TLPChannelParams::create(m_server.m_params.get(), channel, m_server.m_src.get(),
                                                   m_server.m_dest.get(), m_server.m_runLoop.get())
                              .get());
            m_modules.push_back(module);
            ZRef<TLPServer> self(&m_server);
            m_server.m_queuedCalls.addLocked([self] { self->m_channels.m_channelObservers.fire(self.get()); });
            if (m_isBehindService) {
                // The service mirrors the channel's priority on its side.
                ZRef<MMultichannelDest> destination = m_server.m_dest->multichannelDest();
                ZRef<ZOutputStream> output =
                    destination ? destination->outputStreamForChannel(static_cast<uint32_t>(channel)) : nullptr;
                if (MStreamPriority* priority = ZConformsTo<MStreamPriority>(output.get()))
                    (void)m_server.m_dest->sendChannelPriority(channel,
                                                      priority->priority());  // a failed send shows on the failure path
            }
            if (isRemoteControl) {
                markRemoteControlStartedLocked(1);
                if (!m_isBehindService) {
                    setNetworkInfoTimer(/*isOn=*/true);
                } else if (!m_netInfoRequested) {
                    ZLog(kTag, &m_server, kZLogDebug, "requesting net info");
                    m_netInfoRequested = true;
                    // A failed send shows on the failure path.
                    (void)m_server.m_dest->requestNetInfo(TLPServer::kAgentNetInfoInterval);
                }
            }
            break;
        }
    }
    // 5.
    m_pendingChannel = channel;
    m_pendingService = serviceName;
    if (isServed)
        return;
    // 6. Nothing here serves it: refuse, or hand it to the user agent.
    if (m_server.m_params->isAgentless()) {
        sendChannelOpenStatus(channel, kZErrFail);
    } else if (m_server.m_handshake.takeUserAgentNeedLocked()) {
        ZLog(kTag, &m_server, kZLogDebug, "need start user agent");
        m_server.m_handshake.askForUserAgentLocked();
        // Records wait until the agent is there and the owner completes.
        m_server.m_src->pause();
    } else {
        ZLog(kTag, &m_server, kZLogDebug, "passing channel open to proxy");
        m_server.m_userProxy.connectProxyLocked();
    }
}

ZResult TLPServerChannels::handleCloseChannelLocked(const uint8_t* body, uint64_t length) {
    ZByteBuffer in(body, length);
    TLPCloseChannelRecord record;
    Z_RETURN_IF_FAILED(record.decode(in));
    ZLog(kTag, &m_server, kZLogInfo, "close channel %" PRId64, record.channel);
    handleCloseChannelRequest(record.channel);
    return kZOK;
}

void TLPServerChannels::handleCloseChannelRequest(int64_t channel) {
    Lock lock(m_server.m_lock);
    if (m_server.m_isStopped)
        return;
    ZRef<TLPTransportChannelInfo> info = m_server.m_src->channelInfoForChannel(channel);
    if (info) {
        const ZData* name = ZConformsTo<ZData>(info->parameters());
        const std::string service = name && name->bytes()
                                        ? std::string(static_cast<const char*>(name->bytes()), name->length())
                                        : std::string();
        ZLog(kTag, &m_server, kZLogInfo, "Request to close channel %" PRId64 " (%s)", channel, service.c_str());
        if (TLPServerModule* module = ZConformsTo<TLPServerModule>(info->handler())) {
            ZRef<TLPServerModule> held(module);
            module->removeFailureObserversForTarget(&m_server);
            module->stop();
            m_modules.erase(std::remove(m_modules.begin(), m_modules.end(), held), m_modules.end());
        } else if (TLPServerUserProxyR2U* proxy = ZConformsTo<TLPServerUserProxyR2U>(info->handler())) {
            // The agent serves it: the close goes on to the agent.
            if (ZResult closed = proxy->requestCloseChannel(channel); closed.failed())
                ZLog(kTag, &m_server, kZLogDebug, "requestCloseChannel fail %d", closed.code());
        }
    }
    m_server.m_src->removeHandlerForChannel(channel);
}

void TLPServerChannels::sendChannelOpenStatus(int64_t channel, int64_t status) {
    Lock lock(m_server.m_lock);
    if (m_server.m_isStopped)
        return;
    TLPChannelStatusRecord record;
    record.channel = channel;
    record.status = status;
    (void)m_server.m_dest->sendMessage(kTLPChannelZeroChannelStatus,
                                       &record);  // a failed send shows on the failure path
}

void TLPServerChannels::markRemoteControlStarted(int32_t flag) {
    Lock lock(m_server.m_lock);
    markRemoteControlStartedLocked(flag);
    m_server.m_queuedCalls.runUnlocking(lock);
}

void TLPServerChannels::markRemoteControlStartedLocked(int32_t flag) {
    if (m_sessionState > 0)
        return;
    m_sessionState = 1;
    notifySessionStateLocked(flag);
}

void TLPServerChannels::notifySessionStateLocked(int32_t flag) {
    ZRef<TLPServer> self(&m_server);
    m_server.m_queuedCalls.addLocked([self, flag] { self->m_channels.m_sessionStateObservers.fire(self.get(), flag); });
}

// --- Module failures -----------------------------------------------------------

void TLPServerChannels::moduleDidFail(TLPServerModule* module, ZResult result) {
    Lock lock(m_server.m_lock);
    if (m_server.m_isStopped || !module)
        return;
    if (!m_server.m_runLoop) {
        moduleFailedLocked(module, result);
        return;
    }
    m_moduleFailures.emplace_back(ZRef<TLPServerModule>(module), result.code());
    lock.unlock();
    // A loop that is gone stops the server anyway.
    (void)ZPerformSelector(ZSelector::createWithMethod(this, &TLPServerChannels::deliverModuleFailures),
                           m_server.m_runLoop.get(),
                           /*runNowIfOnMainThread=*/false);
}

void TLPServerChannels::deliverModuleFailures() {
    Lock lock(m_server.m_lock);
    std::vector<std::pair<ZRef<TLPServerModule>, int32_t>> failures;
    failures.swap(m_moduleFailures);
    for (const auto& failure : failures)
        if (!m_server.m_isStopped)
            moduleFailedLocked(failure.first.get(), failure.second);
    m_server.m_queuedCalls.runUnlocking(lock);
}

void TLPServerChannels::moduleFailed(TLPServerModule* module, ZResult result) {
    Lock lock(m_server.m_lock);
    if (!m_server.m_isStopped && module)
        moduleFailedLocked(module, result);
    m_server.m_queuedCalls.runUnlocking(lock);
}

void TLPServerChannels::moduleFailedLocked(TLPServerModule* module, ZResult result) {
    // Only a module this server still runs is reported.
    ZRef<TLPServerModule> held(module);
    if (std::find(m_modules.begin(), m_modules.end(), held) == m_modules.end())
        return;
    if (result.code() == kZErrEOF && !m_isBehindService) {
        ZLog(kTag, &m_server, kZLogDebug, "module %s EOF, removing", module->className());
        module->removeFailureObserversForTarget(&m_server);
        m_server.m_src->removeHandler(module);
        m_modules.erase(std::remove(m_modules.begin(), m_modules.end(), held), m_modules.end());
        return;
    }
    ZLog(kTag, &m_server, kZLogDebug, "module %s fail %d", module->className(), result.code());
    const std::string text = std::string("Module ") + module->className() + " failure";
    m_server.sendErrorLocked(result.code(), text.c_str());
}

// --- Network information -----------------------------------------------------

void TLPServerChannels::setNetworkInfoTimer(bool isOn) {
    Lock lock(m_server.m_lock);
    if (!isOn) {
        if (m_networkInfoTimer >= 0 && m_server.m_runLoop)
            m_server.m_runLoop->removeTimer(m_networkInfoTimer);
        m_networkInfoTimer = -1;
        return;
    }
    if (m_networkInfoTimer >= 0 || !m_server.m_runLoop || m_server.m_isStopped)
        return;
    m_networkInfoTimer =
        m_server.m_runLoop->addTimer(ZSelector::createWithMethod(this, &TLPServerChannels::networkInfoTimerFired),
                                     TLPServer::kNetworkInfoInterval, /*repeats=*/true, "ni");
}

void TLPServerChannels::networkInfoTimerFired() {
    Lock lock(m_server.m_lock);
    if (m_server.m_isStopped || !m_server.m_dest)
        return;
    TLPNetworkInfoRecord record;
    if (ZRef<MNetworkRateInfo> rateSource = m_server.m_dest->networkRateInfo()) {
        record.isValid = 1;
        record.rtt = rateSource->networkRateInfo().rtt;
    }
    (void)m_server.m_dest->sendMessage(kTLPChannelZeroNetworkInfo, &record);  // a failed send shows on the failure path
}

// --- Relays ----------------------------------------------------------------

ZResult TLPServerChannels::relayRefusalLocked(uint16_t port) {
    // The copying runs on the owner's loop.
    if (!m_server.m_runLoop)
        return TLPServer::kErrRelayNoListener;
    // A relay gives as much as remote control does.
    if (m_server.m_handshake.isMissingAuthenticationForRC())
        return TLPServer::kErrNoPermission;
    // Only the local services the owner lists, never the service's own ports.
    if (!contains(m_server.m_params->relayPorts, port) || contains(m_server.m_params->reservedPorts, port))
        return TLPServer::kErrRelayPortRefused;
    if (!m_isRelayInPlace && !m_relayListener)
        return TLPServer::kErrRelayNoListener;
    return kZOK;
}

ZResult TLPServerChannels::handleStartRelayLocked(const uint8_t* body, uint64_t length) {
    if (length < 4)
        return ZCheckResult(kZErrIncomplete);
    m_relayEncryption = body[0];
    m_isRelayInPlace = body[1] != 0;
    m_relayPortRequested = static_cast<uint16_t>(body[2] | (body[3] << 8));
    ZLog(kTag, &m_server, kZLogDebug, "Got client start relay to :%d, in place %d, encryption %d", m_relayPortRequested,
         m_isRelayInPlace ? 1 : 0, m_relayEncryption);
    const ZResult refusal = relayRefusalLocked(m_relayPortRequested);
    if (refusal.failed()) {
        ZLog(kTag, &m_server, kZLogInfo, "relay to :%d refused with %d", m_relayPortRequested, refusal.code());
        sendRelayReplyLocked(refusal.code());
        return kZOK;
    }
    if (!m_isRelayInPlace) {
        // The viewer opens a second connection to the relay listener.
        Z_RETURN_IF_FAILED(m_relayListener->startAccepting(
            m_server.m_runLoop.get(), ZSelector::createWithMethod(this, &TLPServerChannels::relayAccepted),
            "TLPServer client relay accept"));
        sendRelayReplyLocked(0);
        return kZOK;
    }
    sendRelayReplyLocked(0);
    // The reply leaves before the relay's first byte, and the protocol
    // writes nothing more on this link.
    (void)m_server.m_dest->setOutputStream(nullptr,
                                           /*createProxyRateInfo=*/false);  // a failed flush ends the relay too
    ZRef<ZInputStream> input = m_server.inputAfterThisRecordLocked();
    m_server.m_src->dropStream();
    ZLog(kTag, &m_server, kZLogDebug, "starting in place relay");
    startRelayLocked(input.get(), m_server.m_output.get());
    return kZOK;
}

void TLPServerChannels::sendRelayReplyLocked(int32_t status) {
    TLPRelayReplyRecord reply;
    reply.status = status;
    // Encrypted only when the relay will really wrap the streams.
    reply.isEncrypted =
        status == 0 && TLPRelayServer::willEncrypt(m_relayEncryption, m_server.m_params->presetSessionKey.get()) ? 1
                                                                                                                 : 0;
    (void)m_server.m_dest->sendMessage(kTLPChannelZeroRelayReply, &reply);  // a failed send shows on the failure path
}

void TLPServerChannels::startRelayLocked(ZInputStream* input, ZOutputStream* output) {
    ZRef<TLPRelayServer> relay = TLPRelayServer::create(m_server.m_runLoop.get(), input, output, m_relayPortRequested,
                                                        m_relayEncryption, m_server.m_params->presetSessionKey.get());
    if (!relay) {
        m_server.stopWithErrorLocked(kZErrFail);
        return;
    }
    relay->addObserver(ZSelector::createWithMethod(this, &TLPServerChannels::relayFailed));
    m_relays.push_back(relay);
    updateRelayPortLocked();
    relay->start();
    m_server.m_handshake.markSessionStartLocked();
    markRemoteControlStartedLocked(0);
}

void TLPServerChannels::relayAccepted(ZServerSocket*, ZResult result, ZServerSocket* socket) {
    Lock lock(m_server.m_lock);
    if (m_server.m_isStopped)
        return;
    if (result.failed() || !socket) {
        ZLog(kTag, &m_server, kZLogInfo, "relay accept fail");
        m_server.stopWithErrorLocked(result.failed() ? result : ZResult(kZErrFail));
        m_server.m_queuedCalls.runUnlocking(lock);
        return;
    }
    ZRef<ZSocketEndpoint> peer = socket->remoteEndpoint();
    ZRef<ZString> text = peer ? peer->description() : nullptr;
    ZLog(kTag, &m_server, kZLogDebug, "relay accept %s", text ? text->UTF8String() : "");
    ZRef<ZSocketInputStream> input = ZSocketInputStream::streamWithSocket(socket);
    ZRef<ZSocketOutputStream> output = ZSocketOutputStream::streamWithSocket(socket);
    startRelayLocked(input.get(), output.get());
    m_server.m_queuedCalls.runUnlocking(lock);
}

void TLPServerChannels::relayFailed(TLPRelayServer* relay, ZResult result) {
    Lock lock(m_server.m_lock);
    ZRef<TLPRelayServer> held(relay);
    auto found = std::find(m_relays.begin(), m_relays.end(), held);
    // A relay reports once per direction; only the first counts.
    if (found == m_relays.end())
        return;
    m_relays.erase(found);
    updateRelayPortLocked();
    relay->stop();
    if (m_isRelayInPlace) {
        ZLog(kTag, &m_server, kZLogDebug, "relay %p did fail, in place, stopping server", static_cast<void*>(relay));
        m_server.stopWithErrorLocked(result);
    } else {
        ZLog(kTag, &m_server, kZLogDebug, "relay %p did fail, not in place, continuing", static_cast<void*>(relay));
    }
    m_server.m_queuedCalls.runUnlocking(lock);
}

void TLPServerChannels::updateRelayPortLocked() { m_relayPort = m_relays.empty() ? 0 : m_relays.front()->port(); }

// --- Virtual dispatcher ----------------------------------------------------

ZResult TLPServerChannels::handleVirtualDispatcherLocked() {
    ZLog(kTag, &m_server, kZLogDebug, "client request virtual dispatcher");
    // Accepting the new channel zero needs the owner's loop.
    if (!m_server.m_runLoop || m_dispatcher)
        return ZCheckResult(kZErrFail);
    TLPVirtualDispatcherReplyRecord reply;
    (void)m_server.m_dest->sendMessage(kTLPChannelZeroVirtualDispatcherReply,
                                       &reply);  // a failed send shows on the failure path
    // Nothing more goes out on the carrier but the dispatcher's frames.
    (void)m_server.m_dest->setOutputStream(nullptr,
                                           /*createProxyRateInfo=*/false);  // a failed flush ends the carrier too
    m_server.m_src->pause();
    ZLog(kTag, &m_server, kZLogDebug, "starting virtualdispatcher");
    m_dispatcher = ZSocketDispatcherVirtual::dispatcherWithStream(m_server.inputAfterThisRecordLocked().get(),
                                                                  m_server.m_output.get());
    if (!m_dispatcher)
        return ZCheckResult(kZErrFail);
    Z_RETURN_IF_FAILED(m_dispatcher->startReader());
    m_channelZeroListener = m_dispatcher->socketWithID(kChannelZeroSocket);
    ZRef<ZSocketVirtual> relayListener = m_dispatcher->socketWithID(kRelaySocket);
    if (!m_channelZeroListener || !relayListener)
        return ZCheckResult(kZErrFail);
    Z_RETURN_IF_FAILED(m_channelZeroListener->listen(1));
    Z_RETURN_IF_FAILED(m_channelZeroListener->startAccepting(
        m_server.m_runLoop.get(), ZSelector::createWithMethod(this, &TLPServerChannels::channelZeroAccepted),
        "TLPServer Channel Zero"));
    Z_RETURN_IF_FAILED(relayListener->listen(1));
    m_relayListener = relayListener;
    return kZOK;
}

void TLPServerChannels::channelZeroAccepted(ZServerSocket*, ZResult result, ZServerSocket* socket) {
    Lock lock(m_server.m_lock);
    if (m_server.m_isStopped)
        return;
    if (m_channelZeroListener) {
        m_channelZeroListener->stopAccepting();
        m_channelZeroListener = nullptr;
    }
    if (result.failed() || !socket) {
        ZLog(kTag, &m_server, kZLogInfo, "channel zero accept error");
        m_server.stopWithErrorLocked(result.failed() ? result : ZResult(kZErrFail));
        m_server.m_queuedCalls.runUnlocking(lock);
        return;
    }
    ZLog(kTag, &m_server, kZLogDebug, "channel zero accepted");
    ZRef<ZSocketInputStream> input = ZSocketInputStream::streamWithSocket(socket);
    ZRef<ZSocketOutputStream> output = ZSocketOutputStream::streamWithSocket(socket);
    m_server.m_input = input;
    m_server.m_output = output;
    // Channel zero goes on with its framing, authentication and encryption
    // state.
    if (m_server.attachOutputLocked().failed()) {
        m_server.stopWithErrorLocked(kZErrFail);
        m_server.m_queuedCalls.runUnlocking(lock);
        return;
    }
    m_server.m_src->replaceTransportStreams(m_server.m_input.get());
    m_server.m_src->resume();
}

// --- Stop ----------------------------------------------------------------------

void TLPServerChannels::stopChannelsLocked() {
    if (m_channelZeroListener) {
        m_channelZeroListener->stopAccepting();
        m_channelZeroListener->close();
        m_channelZeroListener = nullptr;
    }
    if (m_dispatcher) {
        m_dispatcher->cancel();
        m_dispatcher = nullptr;
    }
    for (const ZRef<TLPServerModule>& module : m_modules) {
        module->removeFailureObserversForTarget(&m_server);
        module->stop();
    }
    m_modules.clear();
    m_moduleFailures.clear();
    if (m_relayListener)
        m_relayListener->stopAccepting();
    for (const ZRef<TLPRelayServer>& relay : m_relays)
        relay->stop();
    m_relays.clear();
    updateRelayPortLocked();
}
