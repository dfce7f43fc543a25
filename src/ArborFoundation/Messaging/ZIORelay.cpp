#include "ArborFoundation/Messaging/ZIORelay.h"

#include <utility>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Messaging/ZIORelaySingle.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZIORelay);

ZIORelay::ZIORelay(ZRef<ZIORelaySingle> clientToAgent, ZRef<ZIORelaySingle> agentToClient, const char* tag)
    : m_clientToAgent(std::move(clientToAgent)), m_agentToClient(std::move(agentToClient)),
      m_tag(tag ? tag : kLogTag) {
    // The directions hold selectors aimed at the relay, never references to
    // it, so the relay's owner alone decides its lifetime.
    m_clientToAgent->addObserver(ZSelector::createWithMethod(this, &ZIORelay::directionDidFail));
    m_agentToClient->addObserver(ZSelector::createWithMethod(this, &ZIORelay::directionDidFail));
}

ZIORelay::~ZIORelay() { stop(); }

ZRef<ZIORelay> ZIORelay::relayWithStreams(ZRunLoop* runLoop, ZInputStream* clientInput, ZOutputStream* clientOutput,
                                          ZInputStream* agentInput, ZOutputStream* agentOutput, const char* tag) {
    ZRef<ZIORelaySingle> clientToAgent = ZIORelaySingle::create(runLoop, clientInput, agentOutput, "c->a");
    ZRef<ZIORelaySingle> agentToClient = ZIORelaySingle::create(runLoop, agentInput, clientOutput, "a->c");
    if (!clientToAgent || !agentToClient)
        return nullptr;
    return ZRef<ZIORelay>(new ZIORelay(std::move(clientToAgent), std::move(agentToClient), tag));
}

ZRef<ZIORelay> ZIORelay::relayWithSockets(ZRunLoop* runLoop, ZSocket* clientSocket, ZSocket* agentSocket,
                                          const char* tag) {
    ZRef<ZSocketInputStream> clientInput = ZSocketInputStream::streamWithSocket(clientSocket);
    ZRef<ZSocketOutputStream> clientOutput = ZSocketOutputStream::streamWithSocket(clientSocket);
    ZRef<ZSocketInputStream> agentInput = ZSocketInputStream::streamWithSocket(agentSocket);
    ZRef<ZSocketOutputStream> agentOutput = ZSocketOutputStream::streamWithSocket(agentSocket);
    return relayWithStreams(runLoop, clientInput.get(), clientOutput.get(), agentInput.get(), agentOutput.get(), tag);
}

void* ZIORelay::conformsTo(ZClassName name) { return ZConformsToChain<ZIORelay, ZObject>(this, name); }

ZRef<ZString> ZIORelay::description() const {
    ZRef<ZMutableString> text = ZMutableString::stringWithUTF8String("a2c: ");
    if (!text)
        return nullptr;
    auto appendDirection = [&](const ZIORelaySingle* direction) {
        ZRef<ZString> part = direction ? direction->description() : nullptr;
        if (part)
            text->appendString(part.get());
        else
            text->appendFormat("(null)");
    };
    appendDirection(m_agentToClient.get());
    text->appendFormat("\nc2a: ");
    appendDirection(m_clientToAgent.get());
    text->appendFormat("\n");
    return text;
}

void ZIORelay::addObserver(ZRef<ZSelector> observer) {
    if (observer)
        m_observers.push_back(std::move(observer));
}

void ZIORelay::start() {
    m_clientToAgent->start();
    m_agentToClient->start();
}

void ZIORelay::stop() {
    m_clientToAgent->stop();
    m_agentToClient->stop();
}

double ZIORelay::lastActivityTime() const {
    const double clientRead = m_clientToAgent->lastReadTime();
    const double agentRead = m_agentToClient->lastReadTime();
    return clientRead > agentRead ? clientRead : agentRead;
}

void ZIORelay::directionDidFail(ZIORelaySingle* direction, ZResult result) {
    ZRef<ZIORelay> protect(this);
    const int32_t isAgent = direction == m_agentToClient.get() ? 1 : 0;
    ZLog(kLogTag, this, kZLogDebug, "relay %s fail %d, isAgent %d", m_tag, result.code(), isAgent);
    // A copy: an observer may add observers or release the relay.
    std::vector<ZRef<ZSelector>> observers = m_observers;
    for (const ZRef<ZSelector>& observer : observers) {
        observer->retainTarget();
        observer->perform(static_cast<MObject*>(this), result);
        observer->releaseTarget();
    }
}
