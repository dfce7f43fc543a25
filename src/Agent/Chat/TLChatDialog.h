// TLChatDialog: one conversation of the chat: a one-to-one chat or a group.
// It holds the participants and the unread counter the cloud reports, and
// the rows of the conversation, row 0 the newest: message rows (mutable
// dictionaries of the message record) and day separators (dates; each holds
// the time of the message row below it, between two messages of different
// local days). Messages are ordered by uid, largest first; own texts waiting
// for their uid stay at the top where they were inserted.
//
// It sends the user's texts (in chunks, each with its own hash and temporary
// id), the typing notice, delivered and read receipts and history queries
// through its owner (MTLChat), and merges received messages by uid, dropping
// duplicates (same uid, or same non-empty hash).
//
// Listener lists, called in order of registration:
//   dialogChangedListeners (dialog);
//   rowsInsertedListeners (dialog, ZIndexSet of the inserted rows' final
//     indexes);
//   rowsUpdatedListeners (dialog, ZIndexSet of changed rows, ZDictionary
//     from tmpuid number to uid number);
//   unreadCountListeners (dialog, unread counter);
//   typingListeners (dialog, bool: the other side is typing).
//
// The owner is borrowed: the chat model clears it (detachFromChat) when it
// drops the dialog; a dialog without an owner sends nothing and counts as
// connected. GUI thread only, timer fires included.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

class MTLChat;
class TLChatClock;
class ZArray;
class ZDate;
class ZDictionary;
class ZIndexSet;
class ZMutableArray;
class ZMutableDictionary;
class ZMutableIndexSet;
class ZNumber;
class ZString;

class TLChatDialog : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Seconds the other side is shown as typing after its last notice.
    static constexpr double kPeerTypingSeconds = 5.0;
    // A history query goes out only this many seconds after the last one.
    static constexpr double kHistoryInterval = 10.0;
    // Message states ("status").
    static constexpr int32_t kStatusNew = 0;
    static constexpr int32_t kStatusDelivered = 1;
    static constexpr int32_t kStatusRead = 2;
    static constexpr int32_t kStatusPending = 3;

    // chat: the owner (borrowed); clock: time and timers (kept).
    static ZRef<TLChatDialog> create(MTLChat* chat, TLChatClock* clock);

    void* conformsTo(ZClassName name) override;
    // "<TLChatDialog: id, unread n\nparticipants ...>".
    ZRef<ZString> description() const override;

    // Reading.
    ZRef<ZString> dialogID() const { return m_dialogID; }
    ZRef<ZMutableArray> participants() const;
    uint64_t unreadCount() const { return m_unreadCount; }
    bool isActive() const { return m_isActive; }
    // Only the flag changes.
    void setActive(bool isActive) { m_isActive = isActive; }
    // Rows, day separators included.
    uint64_t messageCount() const { return m_rows.size(); }
    // The row (a message dictionary or a date); null past the end.
    ZRef<ZObject> messageAtIndex(uint64_t index) const;
    // True for a separator or a row without a sender key; otherwise whether
    // the older neighbour (index + 1) is not a message of the same sender.
    bool isMessageFirstInGroup(uint64_t index) const;
    bool isPeerTyping() const { return static_cast<bool>(m_peerTypingTimer); }
    bool isPeerOnline();
    // The participants joined by ", ": "name (machineuid)" when both are
    // strings, else "uid".
    ZRef<ZString> title() const;
    // The one-to-one or group subtitle, through the translation table.
    ZRef<ZString> subtitle();
    MTLChat* chat() const { return m_chat; }
    // The first participant's "lastseen", or null.
    ZRef<ZObject> peerLastSeen() const;
    bool hasPendingMessages() const { return !m_pending.empty(); }
    // {"chatuid", "tag": "message", "content": the rows still waiting}.
    ZRef<ZMutableDictionary> pendingMessagesEnvelope() const;
    // {"chatuid", "counter" (32-bit), "participants"}.
    ZRef<ZMutableDictionary> dictionaryRepresentation() const;
    // The sender key of a message row: "from[username]", "from", "username"
    // or empty (none).
    static std::u16string senderKey(const ZDictionary* row);

    // Actions of the GUI.
    void sendTextMessage(ZString* text);
    void sendTypingNotification();
    // Sends one read receipt for the messages read while inactive.
    void sendReadReceipts();
    // Asks for 30 older messages, at most once in 10 s (a received batch
    // lifts the wait).
    void requestHistory();

    // Called by the owner.
    // Takes "chatuid", "counter" and "participants" of a chat record.
    void updateFromDictionary(ZDictionary* record);
    // An envelope addressed to this dialog; whether message rows were
    // inserted.
    bool handleContent(ZDictionary* envelope);
    // One item of a query result; whether the dialog's presence changed.
    bool handleQueryResult(ZDictionary* item);
    // The display order: -1, 0 or 1.
    static int compare(TLChatDialog* a, TLChatDialog* b);
    // Forgets the owner and stops the typing timer; the owner calls it when
    // it drops the dialog.
    void detachFromChat();

    ZCallbackList dialogChangedListeners;
    ZCallbackList rowsInsertedListeners;
    ZCallbackList rowsUpdatedListeners;
    ZCallbackList unreadCountListeners;
    ZCallbackList typingListeners;

protected:
    TLChatDialog(MTLChat* chat, TLChatClock* clock);
    ~TLChatDialog() override;

private:
    // One row with what the insertion scan reads of it, kept beside the
    // row so that the scan need not look keys up.
    struct Row {
        ZRef<ZObject> object;                  // the dictionary or the date
        ZMutableDictionary* message = nullptr; // object as a message; null for a separator
        bool hasUID = false;
        int64_t uid = 0;
        ZRef<ZString> hash;                    // a non-empty "hash", or null
    };

    // Inserts one message and answers the final indexes of the rows it
    // inserted (none for a duplicate or a dropped message).
    std::vector<uint64_t> addMessage(ZDictionary* message, bool isOwnText, int64_t tmpuid, double sentAt);
    std::vector<uint64_t> insertRowAtTop(ZMutableDictionary* message);
    std::vector<uint64_t> insertRowAfterIndex(ZMutableDictionary* message, uint64_t above);
    void insertRow(uint64_t index, ZRef<ZObject> object);
    ZRef<ZObject> separatorFor(const ZObject* row) const;
    // Whether two message rows have "ts" dates on different local days.
    static bool isDifferentDay(const ZObject* a, const ZObject* b);
    static bool isDifferentDay(ZDate* a, ZDate* b);
    bool receiveMessages(ZArray* content);
    void handlePresence(ZArray* content);
    void handleSent(ZDictionary* item);
    void setStatusForUIDs(ZArray* uids, int32_t status);
    void sendReceipt(const char* type, ZMutableArray* uids, int32_t status);
    void peerStartedTyping();
    void peerStoppedTyping();
    uint64_t indexOfRow(const ZObject* row) const;
    bool isConnected();
    ZRef<ZString> singleSubtitle();
    ZRef<ZString> groupSubtitle();
    void send(ZDictionary* envelope);
    // Adds the inserted indexes to a merged set of final positions.
    static void mergeInserted(ZMutableIndexSet* merged, const std::vector<uint64_t>& inserted);

    MTLChat* m_chat;                      // owner; null once detached
    const ZRef<TLChatClock> m_clock;
    ZRef<ZString> m_dialogID;
    ZRef<ZMutableArray> m_participants;   // of mutable dictionaries
    uint64_t m_unreadCount = 0;
    std::map<std::u16string, ZRef<ZMutableIndexSet>> m_senderGroups;
    std::vector<Row> m_rows;              // row 0 newest
    std::unordered_map<int64_t, ZRef<ZMutableDictionary>> m_rowsByUID;
    std::vector<ZRef<ZMutableDictionary>> m_pending;  // oldest first
    std::map<int64_t, ZRef<ZMutableDictionary>> m_pendingByTmpUID;
    ZRef<ZMutableArray> m_readPending;    // uid numbers to report as read
    int32_t m_lastTmpUID = 0;
    int64_t m_lastTextMicroseconds = 0;   // time of the last chunk sent; 0: none
    double m_lastHistoryRequest = 0;      // seconds since 2001; 0: none
    ZRef<ZObject> m_peerTypingTimer;      // while the other side types
    bool m_isActive = false;
};
