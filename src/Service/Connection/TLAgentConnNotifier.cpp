#include "Service/Connection/TLAgentConnNotifier.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Engine/TLP/TLPClock.h"
#include "Service/Cloud/TLGSConnection.h"
#include "Service/Cloud/TLGSMessage.h"
#include "Service/Connection/TLAgentServerSessionInfo.h"

Z_DEFINE_CLASS_NAME(TLAgentConnNotifier);

namespace {

constexpr char kTag[] = "TLAgentConnNotifier";

ZRef<ZString> key(const char* text) { return ZString::constant(text); }

}  // namespace

ZRef<TLAgentConnNotifier> TLAgentConnNotifier::create(ZRunLoop* runLoop, std::recursive_mutex& ownerLock,
                                                      TLGSConnection* gateway, TLPClock* clock) {
    return ZRef<TLAgentConnNotifier>(new TLAgentConnNotifier(runLoop, ownerLock, gateway, clock));
}

TLAgentConnNotifier::TLAgentConnNotifier(ZRunLoop* runLoop, std::recursive_mutex& ownerLock, TLGSConnection* gateway,
                                         TLPClock* clock)
    : m_runLoop(runLoop),
      m_ownerLock(ownerLock),
      m_gateway(gateway),
      m_clock(clock ? ZRef<TLPClock>(clock) : TLPClock::systemClock()),
      m_lastSent(ZArray::array()) {}

TLAgentConnNotifier::~TLAgentConnNotifier() = default;

void* TLAgentConnNotifier::conformsTo(ZClassName name) {
    return ZConformsToChain<TLAgentConnNotifier, ZObject>(this, name);
}

void TLAgentConnNotifier::setConnections(const ZArray* connections) {
    if (m_isStopped)
        return;
    m_current = connections ? ZArray::arrayWithArray(connections) : ZArray::array();
    m_isUpdatedSinceSend = true;
    if (!m_current->isEqual(m_lastSent.get()))
        sendConnectionInfo();
}

void TLAgentConnNotifier::sendConnectionInfo() {
    if (m_isStopped)
        return;
    if (m_isSending) {
        // The main thread drops the message in flight before it sends the
        // next; its reply, should one be on its way, carries an old number.
        m_isSending = false;
        if (ZPerformOnMainThread(ZSelector::createWithMethod(this, &TLAgentConnNotifier::cancelOnMainThread),
                                 /*runNowIfOnMainThread=*/false)
                .failed())
            ZLog(kTag, this, kZLogInfo, "cannot cancel the connection info in flight");
    }
    const uint64_t count = m_current ? m_current->count() : 0;
    if (m_gateway && m_gateway->hasConninfoTimeout()) {
        const int64_t nowSeconds = m_clock->nowMicroseconds() / 1000000;
        ZRef<ZMutableArray> outgoing = ZMutableArray::array();
        ZRef<ZMutableArray> logged = ZMutableArray::array();  // the same with shortened tokens
        for (uint64_t i = 0; i < count; ++i) {
            ZDictionary* record = ZConformsTo<ZDictionary>(m_current->objectAtIndexUnretained(i));
            if (!record)
                continue;
            ZRef<ZMutableDictionary> copy = ZMutableDictionary::dictionaryWithDictionary(record);
            if (ZRef<ZNumber> authTS = copy->numberForKey(key("authTS").get())) {
                copy->removeObjectForKey(key("authTS").get());
                (void)copy->setIntegerForKey(nowSeconds - authTS->longLongValue(),
                                             key("durationNew").get());  // non-null key: fails only for memory
            }
            (void)outgoing->addObject(copy.get());  // likewise
            ZRef<ZMutableDictionary> shown = ZMutableDictionary::dictionaryWithDictionary(copy.get());
            if (ZRef<ZString> token = shown->stringForKey(key("sessionID").get()); token && token->UTF8String()) {
                const std::string text = TLAgentServerSessionInfo::logText(token->UTF8String());
                (void)shown->setObjectForKey(ZString::stringWithUTF8String(text.c_str()).get(),
                                             key("sessionID").get());  // likewise
            }
            (void)logged->addObject(shown.get());  // likewise
        }
        ZRef<ZString> description = logged->description();
        ZLog(kTag, this, kZLogDebug, "sending connection info update %s",
             description && description->UTF8String() ? description->UTF8String() : "");
        m_isUpdatedSinceSend = false;
        ZRef<ZDictionary> body = ZDictionary::dictionaryWithObjectForKey(outgoing.get(), key("connections").get());
        if (ZPerformOnMainThread(
                ZSelector::createWithMethod(this, &TLAgentConnNotifier::sendOnMainThread)->bind(body.get()),
                /*runNowIfOnMainThread=*/false)
                .ok()) {
            // The main thread numbers its sends the same way, in the same order.
            ++m_sendNumber;
            m_isSending = true;
        } else {
            ZLog(kTag, this, kZLogInfo, "cannot send the connection info");
        }
    }
    const double interval = m_gateway ? m_gateway->conninfoTimeout() : 0;
    if (count > 0 && interval > 0 && m_timer < 0 && m_runLoop) {
        m_timer = m_runLoop->addTimer(ZSelector::createWithMethod(this, &TLAgentConnNotifier::timerFired), interval,
                                      /*repeats=*/true, "conninfo");
    } else if (count == 0 && m_timer >= 0) {
        m_runLoop->removeTimer(m_timer);
        m_timer = -1;
    }
}

void TLAgentConnNotifier::stop() {
    m_isStopped = true;
    if (m_timer >= 0 && m_runLoop)
        m_runLoop->removeTimer(m_timer);
    m_timer = -1;
    if (m_isSending &&
        ZPerformOnMainThread(ZSelector::createWithMethod(this, &TLAgentConnNotifier::cancelOnMainThread),
                             /*runNowIfOnMainThread=*/false)
            .failed())
        ZLog(kTag, this, kZLogInfo, "cannot cancel the connection info in flight");
    m_isSending = false;
}

void TLAgentConnNotifier::timerFired() {
    std::lock_guard<std::recursive_mutex> lock(m_ownerLock);
    sendConnectionInfo();
}

void TLAgentConnNotifier::messageFinished(int64_t sendNumber) {
    std::lock_guard<std::recursive_mutex> lock(m_ownerLock);
    if (m_isStopped || !m_isSending || sendNumber != m_sendNumber)
        return;  // replaced by a later send, or stopped
    m_isSending = false;
    if (m_isUpdatedSinceSend)
        sendConnectionInfo();
    else
        m_lastSent = m_current ? m_current : ZArray::array();
}

// MARK: The main thread

void TLAgentConnNotifier::sendOnMainThread(ZDictionary* body) {
    ++m_mainSendNumber;
    m_message = m_gateway->messageWithName(key("connection_state").get(), body, /*longPoll=*/false);
    if (!m_message)
        return;
    m_message->finishObservers.add(ZSelector::createWithMethod(this, &TLAgentConnNotifier::mainMessageFinished));
    m_message->send();
}

void TLAgentConnNotifier::cancelOnMainThread() {
    if (!m_message)
        return;
    ZRef<TLGSMessage> message = std::move(m_message);
    message->finishObservers.removeCallbacksForTarget(this);
    message->cancel();
}

void TLAgentConnNotifier::mainMessageFinished(TLGSMessage* message, ZDictionary*) {
    if (!message || message != m_message.get())
        return;
    message->finishObservers.removeCallbacksForTarget(this);
    m_message = nullptr;
    // The owner's state is touched on its own run loop, under its lock. A
    // stopped loop refuses the reply: nobody waits for it then.
    if (m_runLoop)
        (void)ZPerformSelector(ZSelector::createWithMethod(this, &TLAgentConnNotifier::messageFinished)
                                   ->bind(m_mainSendNumber),
                               m_runLoop.get(), /*runNowIfOnMainThread=*/false);
}
