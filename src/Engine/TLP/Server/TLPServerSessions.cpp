// TLPServer: the session list and selection, the owner's session operations,
// the curtain, the secure attention sequence and, in the agent, the requests
// the service forwards over the loopback link.
#include <cstring>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Notifications/ZNotification.h"
#include "ArborFoundation/Notifications/ZNotificationCenter.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Engine/TLP/Protocol/TLPChannelZeroRecords.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/Server/TLPServerUserProxyR2U.h"
#include "Engine/TLP/Server/TLPServerUserProxyU2R.h"
#include "Engine/TLP/TLPTransportDest.h"
#include "Platform/Input/ZSASEmitter.h"
#include "Platform/Input/ZScreenLocker.h"

namespace {

constexpr char kTag[] = "TLPServer";
constexpr uint32_t kSessionList = 43;
constexpr uint32_t kSelectSessionResult = 45;
constexpr char kNewSession[] = "__newSession__";
constexpr char kConsoleSession[] = "__console__";

ZRef<ZString> key(const char* text) {
    return ZString::constant(text);
}

// The object's description for a log line; holder keeps the text alive.
const char* textOf(const ZObject* object, ZRef<ZString>& holder) {
    holder = object ? object->description() : nullptr;
    return holder && holder->UTF8String() ? holder->UTF8String() : "(null)";
}

}  // namespace

void TLPServer::addAskAnswerObserver(ZRef<ZSelector> observer) {
    m_askAnswerObservers.add(std::move(observer));
}

void TLPServer::handleUserAuthResponse(ZResult result, ZArray* sessions, bool needUserAgent) {
    {
        Lock lock(m_lock);
        if (m_mode != kAgentLocal)
            m_sessionArray.reset(sessions);
    }
    handleUserAuthResponse(result, needUserAgent);
}

ZRef<ZString> TLPServer::selectedSession() {
    std::lock_guard<std::mutex> guard(m_selectedSessionLock);
    return m_selectedSession;
}

bool TLPServer::isVirtualSession() {
    Lock lock(m_lock);
    return m_isVirtualSession;
}

// The owner reads these while it holds its own lock: without ours, so that
// it never waits for this connection's I/O.
int32_t TLPServer::sessionState() { return m_sessionState; }

int32_t TLPServer::intent() { return m_intent; }

int64_t TLPServer::sessionStartTime() { return m_authTime; }

// MARK: Session list and selection

ZResult TLPServer::handleSessionListLocked(const uint8_t*, uint64_t) {
    ZRef<ZArray> sessions = m_sessionArray;
    if (sessions) {
        ZRef<ZString> text;
        ZLog(kTag, this, 3, "session list: %s", textOf(sessions.get(), text));
    } else {
        ZLog(kTag, this, 3, "session list: empty");
        sessions = ZArray::array();
    }
    ZRef<ZDictionary> root = ZDictionary::dictionaryWithObjectForKey(sessions.get(), key("sessions").get());
    ZRef<ZMutableData> list = root ? ZPropertyList::binaryDataWithPropertyList(root.get()) : nullptr;
    if (!list)
        return ZCheckResult(kZErrFail);
    ZRef<ZWriteByteBuffer> body = ZWriteByteBuffer::create();
    Z_RETURN_IF_FAILED(TLPRecordCoding::writeData(*body, list->bytes(), list->length()));
    (void)m_dest->sendChannelData(kSessionList, body->bytes(), body->length());  // a failed send shows on the failure path
    return kZOK;
}

ZResult TLPServer::handleSelectSessionLocked(const uint8_t* body, uint64_t length) {
    ZByteBuffer in(body, length);
    std::string id;
    Z_RETURN_IF_FAILED(TLPRecordCoding::readString(in, id));
    TLPSelectSessionResultRecord reply;
    reply.result = 0;
    if (!id.empty() && m_sessionArray) {
        reply.result = -1;
        ZRef<ZString> wanted = ZString::stringWithUTF8String(id.c_str());
        const uint64_t count = m_sessionArray->count();
        for (uint64_t i = 0; wanted && i < count; ++i) {
            ZRef<ZObject> element = m_sessionArray->objectAtIndex(i);
            ZDictionary* session = ZConformsTo<ZDictionary>(element.get());
            ZRef<ZString> sessionID = session ? session->stringForKey(key("sessionID").get()) : nullptr;
            if (!sessionID || !sessionID->isEqual(wanted.get()))
                continue;
            {
                std::lock_guard<std::mutex> guard(m_selectedSessionLock);
                m_selectedSession = wanted;
            }
            m_isVirtualSession = false;
            ZRef<ZString> text;
            ZLog(kTag, this, 3, "selecting session %s", textOf(session, text));
            if (id == kNewSession) {
                ZLog(kTag, this, 3, "it is virtual Mac session");
                m_isVirtualSession = true;
            } else if (id != kConsoleSession) {
                ZRef<ZNumber> isConsole = session->numberForKey(key("isConsole").get());
                if (isConsole && !isConsole->boolValue()) {
                    ZLog(kTag, this, 3, "it is virtual or RDP session - %s", id.c_str());
                    m_isVirtualSession = true;
                }
            }
            reply.result = 0;
            break;
        }
    }
    ZLog(kTag, this, 3, "processed SessSel, session: %s, result: %d.", id.c_str(), static_cast<int>(reply.result));
    (void)m_dest->sendMessage(kSelectSessionResult, &reply);  // a failed send shows on the failure path
    return kZOK;
}

// MARK: Owner operations

void TLPServer::setSessionInfo(ZObject* description, ZObject* lockScreen, bool lockAvailable) {
    Lock lock(m_lock);
    ZRef<ZString> text;
    ZLog(kTag, this, 3, "setSessionInfo %s lockAvail %d", textOf(description, text), lockAvailable ? 1 : 0);
    m_sessionInfo.reset(description);
    m_lockScreenObject.reset(lockScreen);
    // Reported with every curtain status, so that the agent knows whether
    // locking can work at all.
    m_lockAvailable = lockAvailable;
}

void TLPServer::sendCurtainStatus(uint32_t flags, bool isLocked) {
    Lock lock(m_lock);
    if (m_r2u)
        m_r2u->sendCurtainStatus(isLocked, m_lockAvailable, flags);
}

void TLPServer::disconnectByUser() {
    Lock lock(m_lock);
    ZLog(kTag, this, 3, "action user disconnect");
    endSessionLocked(kErrUserDisconnect, "user initiated disconnect");
    runQueuedCalls(lock);
}

void TLPServer::terminateByExternalRequest() {
    // Sent and stopped under the lock like every other owner operation: the
    // owner calls this from its own thread while the connection runs.
    Lock lock(m_lock);
    ZLog(kTag, this, 3, "terminating by external request");
    if (!m_isStopped)
        sendErrorLocked(kErrNoSuitableSession, "no suitable user session");
    endSessionLocked(kErrUserDisconnect, "user initiated disconnect");
    runQueuedCalls(lock);
}

void TLPServer::endSessionLocked(int32_t code, const char* text) {
    if (!m_isStopped)
        sendErrorLocked(code, text);
    m_sessionState = 2;
    if (ZPerformSelectorAfterDelay(ZSelector::createWithMethod(this, &TLPServer::delayedStop), m_runLoop.get(),
                                   kDelayedStopSeconds)
            .failed()) {
        // Nothing can run later: stop now rather than never.
        stopWithErrorLocked(kZOK);
    }
    ZRef<TLPServer> self(this);
    queueCall([self] { self->m_sessionStateObservers.fire(self.get(), 1); });
}

void TLPServer::delayedStop() {
    Lock lock(m_lock);
    ZLog(kTag, this, 3, "delayed stopping");
    stopWithErrorLocked(kZOK);
    runQueuedCalls(lock);
}

// MARK: Curtain and secure attention sequence (service side)

void TLPServer::injectSASFromUserOnLoop() {
    {
        Lock lock(m_lock);
        ZLog(kTag, this, 3, "injectSASFromUser");
    }
    // Performed with the lock released: the system's library may take time.
    if (ZResult result = ZSASEmitter::sendSAS(); result.failed())
        ZLog(kTag, this, 2, "secure attention sequence failed: %d", result.code());
}

void TLPServer::curtainSetOnLoop(ZString* message) {
    ZRef<ZMutableDictionary> info = ZMutableDictionary::dictionary();
    {
        Lock lock(m_lock);
        ZLog(kTag, this, 3, "set curtain mode request");
    }
    if (message)
        (void)info->setObjectForKey(message, key("message").get());  // both non-null: cannot fail but for memory
    (void)info->setObjectForKey(this, key("tlpserver").get());       // likewise
    // Delivered at once, with our lock released: the owner answers with
    // sendCurtainStatus.
    if (ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter())
        center->postNotificationName(key("lockScreen").get(), this, info.get());
}

void TLPServer::curtainUnsetOnLoop() {
    ZRef<ZMutableDictionary> info = ZMutableDictionary::dictionary();
    {
        Lock lock(m_lock);
        ZLog(kTag, this, 3, "unset curtain mode request");
    }
    (void)info->setObjectForKey(this, key("tlpserver").get());  // both non-null: cannot fail but for memory
    if (ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter())
        center->postNotificationName(key("unlockScreen").get(), this, info.get());
}

void TLPServer::handleCurtainQueryOnLoop() {
    // No locker on this machine: the screen counts as not locked.
    ZRef<ZScreenLocker> locker = ZScreenLocker::sharedLocker();
    const bool isLocked = locker && locker->isLocked();
    Lock lock(m_lock);
    ZLog(kTag, this, 3, "query curtain mode status, is locked %d", isLocked ? 1 : 0);
    if (m_r2u)
        m_r2u->sendCurtainStatus(isLocked, m_lockAvailable, 0);
}

// MARK: Agent side

void TLPServer::sasNotificationReceived(ZNotification*) {
    postToRunLoop(ZSelector::createWithMethod(this, &TLPServer::sasNotificationOnLoop));
}

void TLPServer::sasNotificationOnLoop() {
    Lock lock(m_lock);
    if (m_isStopped || !m_dest) {
        ZLog(kTag, this, 3, "no transport to injectSAS");
        return;
    }
    ZLog(kTag, this, 3, "telling daemon to do SAS");
    (void)m_dest->sendSASRequest();  // a failed send shows on the failure path
}

void TLPServer::authRequestFromService(uint32_t method, ZDictionary* info) {
    Lock lock(m_lock);
    // Only the agent's own server takes requests from the service.
    if (m_mode != kAgentLocal || m_isStopped)
        return;
    ZRef<TLPServerAuthCredentials> credentials =
        TLPServerAuthCredentials::create(static_cast<int32_t>(method), m_intent);
    credentials->info.reset(info);
    handOverLocked(std::move(credentials));
    runQueuedCalls(lock);
}

void TLPServer::handlePeerInfo(ZDictionary* info) {
    Lock lock(m_lock);
    ZLog(kTag, this, 3, "Got peer info");
    if (m_mode != kAgentLocal || !info)
        return;
    if (ZRef<ZString> target = info->stringForKey(key("targetMachineID").get()))
        m_params->targetMachineID = target;
    ZRef<ZString> text;
    ZLog(kTag, this, 3, "%s", textOf(info, text));
}
