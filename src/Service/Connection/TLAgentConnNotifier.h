// TLAgentConnNotifier: tells the cloud gateway who is connected. The
// connection server hands it the current array of connection records; the
// notifier sends it as "connection_state" when it differs from what the
// gateway last accepted, and while it holds connections sends it again every
// "conninfo_timeout" seconds (the gateway's register reply) with each
// record's "authTS" turned into "durationNew", the seconds the connection has
// lasted. The change to an empty array is sent once and ends the repetition.
// Nothing is sent while the gateway has given no "conninfo_timeout".
//
// Threads: the notifier's state belongs to its owner (the connection
// server): every call is made with the owner's lock held, and the repeating
// "conninfo" timer and the gateway's replies run on the owner's run loop
// with that lock taken. Gateway messages live on the main run loop, as the
// gateway connection does: sends and cancels are posted there in order, and
// a reply comes back to the owner's run loop tagged with its send's number,
// so a reply to a message that a later send replaced is ignored.
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"

class TLGSConnection;
class TLGSMessage;
class TLPClock;
class ZArray;
class ZDictionary;
class ZRunLoop;

class TLAgentConnNotifier : public ZObject {
    Z_DECLARE_CLASS();

public:
    // ownerLock: the owner's lock, which outlives the notifier's timer and
    // the replies queued on runLoop (both end when that loop stops).
    static ZRef<TLAgentConnNotifier> create(ZRunLoop* runLoop, std::recursive_mutex& ownerLock,
                                            TLGSConnection* gateway, TLPClock* clock);
    void* conformsTo(ZClassName name) override;

    // With the owner's lock held: keeps a copy of the connection records and
    // sends them unless they equal what the gateway last accepted.
    void setConnections(const ZArray* connections);
    // With the owner's lock held: replaces the message in flight by one with
    // the current records (when the gateway gave "conninfo_timeout"), and
    // starts or ends the repetition.
    void sendConnectionInfo();
    // With the owner's lock held: no more timer ticks, sends or replies.
    void stop();

    // With the owner's lock held (tests).
    bool isSending() const { return m_isSending; }
    bool isRepeating() const { return m_timer >= 0; }
    ZRef<ZArray> lastSent() const { return m_lastSent; }

    // Selector targets.
    void timerFired();
    void messageFinished(int64_t sendNumber);
    void sendOnMainThread(ZDictionary* body);
    void cancelOnMainThread();
    void mainMessageFinished(TLGSMessage* message, ZDictionary* reply);

protected:
    TLAgentConnNotifier(ZRunLoop* runLoop, std::recursive_mutex& ownerLock, TLGSConnection* gateway, TLPClock* clock);
    ~TLAgentConnNotifier() override;

private:
    // The owner's thread, under its lock.
    ZRef<ZRunLoop> m_runLoop;
    std::recursive_mutex& m_ownerLock;
    ZRef<TLGSConnection> m_gateway;
    ZRef<TLPClock> m_clock;
    bool m_isSending = false;  // a message was sent and neither accepted nor replaced
    int64_t m_sendNumber = 0;  // sends so far
    int64_t m_timer = -1;
    bool m_isStopped = false;
    ZRef<ZArray> m_current;
    ZRef<ZArray> m_lastSent;            // what the gateway last accepted with no update since
    bool m_isUpdatedSinceSend = false;  // setConnections came after the last send

    // The main thread only.
    ZRef<TLGSMessage> m_message;
    int64_t m_mainSendNumber = 0;  // sends posted to the main thread so far
};
