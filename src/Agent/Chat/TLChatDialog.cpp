#include "Agent/Chat/TLChatDialog.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>

#include "Agent/Chat/MTLChat.h"
#include "Shared/Chat/TLChatClock.h"
#include "Agent/Chat/TLChatEnvelope.h"
#include "Shared/RPC/MTLChatDelegate.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Collections/ZIndexSet.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Dates/ZDateFormatter.h"
#include "ArborFoundation/Localization/ZGenericLocalizer.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

Z_DEFINE_CLASS_NAME(TLChatDialog);

namespace {

constexpr const char* kLogTag = "TLChat";

ZRef<ZString> K(const char* literal) { return TLChatEnvelope::key(literal); }

// The translation of a format, filled in.
ZRef<ZString> localizedFormat(const char* key, const char* comment, ...) {
    ZRef<ZString> format = ZLocalizedString(key, comment);
    va_list args;
    va_start(args, comment);
    ZRef<ZString> text = ZString::stringWithFormatV(format.get(), args);
    va_end(args);
    return text;
}

std::u16string unitsOf(const ZString* text) {
    return text ? std::u16string(text->characters(), text->length()) : std::u16string();
}

}  // namespace

ZRef<TLChatDialog> TLChatDialog::create(MTLChat* chat, TLChatClock* clock) {
    return ZMakeRef(new TLChatDialog(chat, clock));
}

TLChatDialog::TLChatDialog(MTLChat* chat, TLChatClock* clock)
    : m_chat(chat),
      m_clock(clock),
      m_participants(ZMutableArray::array()),
      m_readPending(ZMutableArray::array()) {}

TLChatDialog::~TLChatDialog() {
    if (m_peerTypingTimer)
        m_clock->cancelTimer(m_peerTypingTimer.get());
}

void* TLChatDialog::conformsTo(ZClassName name) { return ZConformsToChain<TLChatDialog, ZObject>(this, name); }

ZRef<ZString> TLChatDialog::description() const {
    return ZString::stringWithFormat("<TLChatDialog: %N, unread %llu\nparticipants %N>",
                                     static_cast<ZObject*>(m_dialogID.get()),
                                     static_cast<unsigned long long>(m_unreadCount),
                                     static_cast<ZObject*>(m_participants.get()));
}

void TLChatDialog::detachFromChat() {
    m_chat = nullptr;
    if (m_peerTypingTimer) {
        m_clock->cancelTimer(m_peerTypingTimer.get());
        m_peerTypingTimer = nullptr;
    }
}

// MARK: Reading

ZRef<ZMutableArray> TLChatDialog::participants() const { return m_participants; }

ZRef<ZObject> TLChatDialog::messageAtIndex(uint64_t index) const {
    return index < m_rows.size() ? m_rows[index].object : nullptr;
}

std::u16string TLChatDialog::senderKey(const ZDictionary* row) {
    ZRef<ZString> from = TLChatEnvelope::stringValue(row, "from");
    ZRef<ZString> username = TLChatEnvelope::stringValue(row, "username");
    if (from && username)
        return unitsOf(from.get()) + u"[" + unitsOf(username.get()) + u"]";
    if (from)
        return unitsOf(from.get());
    return unitsOf(username.get());
}

bool TLChatDialog::isMessageFirstInGroup(uint64_t index) const {
    if (index >= m_rows.size() || !m_rows[index].message)
        return true;
    const std::u16string key = senderKey(m_rows[index].message);
    if (key.empty())
        return true;
    auto group = m_senderGroups.find(key);
    return group == m_senderGroups.end() || !group->second->containsIndex(index + 1);
}

ZRef<ZObject> TLChatDialog::peerLastSeen() const {
    ZDictionary* first = m_participants->count() > 0
                             ? ZConformsTo<ZDictionary>(m_participants->objectAtIndexUnretained(0))
                             : nullptr;
    return first ? first->objectForKey(K("lastseen").get()) : nullptr;
}

bool TLChatDialog::isConnected() {
    ZRef<MTLChatDelegate> link = m_chat ? m_chat->agentLink() : nullptr;
    return !link || link->isConnected();
}

bool TLChatDialog::isPeerOnline() {
    if (!isConnected())
        return false;
    if (m_participants->count() != 1)
        return true;
    return !peerLastSeen();
}

ZRef<ZString> TLChatDialog::title() const {
    ZRef<ZMutableString> title = ZMutableString::string();
    bool isFirst = true;
    for (uint64_t i = 0; i < m_participants->count(); ++i) {
        auto* participant = ZConformsTo<ZDictionary>(m_participants->objectAtIndexUnretained(i));
        ZRef<ZString> name = TLChatEnvelope::stringValue(participant, "name");
        ZRef<ZString> machine = TLChatEnvelope::stringValue(participant, "machineuid");
        ZRef<ZString> uid = TLChatEnvelope::stringValue(participant, "uid");
        ZRef<ZString> part = name && machine ? ZString::stringWithFormat("%N (%N)", static_cast<ZObject*>(name.get()), static_cast<ZObject*>(machine.get())) : uid;
        if (!part)
            continue;  // a participant with neither form adds nothing
        if (!isFirst)
            title->appendString(K(", ").get());
        title->appendString(part.get());
        isFirst = false;
    }
    return ZRef<ZString>(title.get());
}

ZRef<ZString> TLChatDialog::subtitle() {
    return m_participants->count() < 2 ? singleSubtitle() : groupSubtitle();
}

ZRef<ZString> TLChatDialog::singleSubtitle() {
    ZRef<ZObject> lastSeen = peerLastSeen();
    if (ZDate* date = ZConformsTo<ZDate>(lastSeen.get())) {
        ZRef<ZDateFormatter> formatter = ZDateFormatter::dateFormatter();
        ZRef<ZString> when = formatter ? formatter->stringFromDate(date) : nullptr;
        if (when)
            return localizedFormat("Last seen %s", "Chat - single dialog subtitle", when->UTF8String());
    } else if (lastSeen) {
        return ZLocalizedString("Never been online", "Chat - single dialog subtitle");
    }
    return isConnected() ? ZLocalizedString("Online", "Chat - single dialog subtitle")
                         : ZLocalizedString("Offline", "Chat - single dialog subtitle");
}

ZRef<ZString> TLChatDialog::groupSubtitle() {
    const uint64_t members = m_participants->count();
    if (!isConnected())
        return localizedFormat("%lu members", "Chat - group dialog subtitle", static_cast<unsigned>(members));
    uint64_t online = 0;
    for (uint64_t i = 0; i < members; ++i) {
        auto* participant = ZConformsTo<ZDictionary>(m_participants->objectAtIndexUnretained(i));
        if (!TLChatEnvelope::dateValue(participant, "lastseen"))
            ++online;
    }
    return localizedFormat("%lu members, %lu online", "Chat - group dialog subtitle", static_cast<unsigned>(members),
                           static_cast<unsigned>(online));
}

ZRef<ZMutableDictionary> TLChatDialog::pendingMessagesEnvelope() const {
    ZRef<ZMutableArray> content = ZMutableArray::array();
    for (const ZRef<ZMutableDictionary>& row : m_pending)
        (void)content->addObject(row.get());  // only allocation fails
    return TLChatEnvelope::envelope(m_dialogID.get(), "message", content.get());
}

ZRef<ZMutableDictionary> TLChatDialog::dictionaryRepresentation() const {
    ZRef<ZMutableDictionary> record = ZMutableDictionary::dictionary();
    (void)record->setOrRemoveObjectForKey(m_dialogID.get(), K("chatuid").get());  // only allocation fails
    (void)record->setObjectForKey(ZNumber::numberWithUnsignedInt(static_cast<uint32_t>(m_unreadCount)).get(),
                                  K("counter").get());
    (void)record->setObjectForKey(m_participants.get(), K("participants").get());
    return record;
}

int TLChatDialog::compare(TLChatDialog* a, TLChatDialog* b) {
    // Online first (no "lastseen"), then last seen longest ago first, then
    // never online; ties by dialog id.
    ZRef<ZObject> seenA = a->peerLastSeen();
    ZRef<ZObject> seenB = b->peerLastSeen();
    int order = 0;
    if (!seenA || !seenB) {
        order = !seenA && !seenB ? 0 : (!seenA ? -1 : 1);
    } else {
        ZDate* dateA = ZConformsTo<ZDate>(seenA.get());
        ZDate* dateB = ZConformsTo<ZDate>(seenB.get());
        if (dateA && dateB)
            order = dateA->compare(dateB);
        else if (dateA || dateB)
            order = dateA ? -1 : 1;
    }
    if (order != 0)
        return order;
    ZString* idA = a->m_dialogID.get();
    ZString* idB = b->m_dialogID.get();
    if (!idA || !idB)
        return !idA && !idB ? 0 : (!idA ? -1 : 1);
    return idA->compare(idB);
}

// MARK: Called by the owner

void TLChatDialog::updateFromDictionary(ZDictionary* record) {
    m_dialogID = TLChatEnvelope::stringValue(record, "chatuid");
    ZRef<ZNumber> counter = TLChatEnvelope::integerValue(record, "counter");
    m_unreadCount = counter ? counter->unsignedIntValue() : 0;
    m_participants = ZMutableArray::array();
    ZRef<ZArray> participants = TLChatEnvelope::arrayValue(record, "participants");
    for (uint64_t i = 0; participants && i < participants->count(); ++i) {
        ZObject* participant = participants->objectAtIndexUnretained(i);
        if (!ZConformsTo<ZDictionary>(participant))
            continue;  // not a participant record
        ZRef<ZObject> copy = participant->mutableCopy();
        (void)m_participants->addObject(copy.get());  // only allocation fails
    }
}

bool TLChatDialog::handleContent(ZDictionary* envelope) {
    ZRef<ZObject> tag = envelope ? envelope->objectForKey(K("tag").get()) : nullptr;
    ZRef<ZArray> content = TLChatEnvelope::arrayValue(envelope, "content");
    if (!content)
        return false;
    if (TLChatEnvelope::isString(tag.get(), "message"))
        return receiveMessages(content.get());
    if (TLChatEnvelope::isString(tag.get(), "presence"))
        handlePresence(content.get());
    return false;
}

bool TLChatDialog::handleQueryResult(ZDictionary* item) {
    ZRef<ZObject> query = item ? item->objectForKey(K("query").get()) : nullptr;
    if (TLChatEnvelope::isString(query.get(), "set-user-status")) {
        if (m_participants->count() != 1)
            return false;
        auto* participant = ZConformsTo<ZMutableDictionary>(m_participants->objectAtIndexUnretained(0));
        ZRef<ZString> participantUID = TLChatEnvelope::stringValue(participant, "uid");
        ZRef<ZString> userUID = TLChatEnvelope::stringValue(item, "uid");
        if (!participant || !participantUID || !userUID || !participantUID->isEqual(userUID.get()))
            return false;
        ZRef<ZObject> status = item->objectForKey(K("status").get());
        if (TLChatEnvelope::isString(status.get(), "online")) {
            participant->removeObjectForKey(K("lastseen").get());
        } else {
            ZRef<ZObject> lastSeen = item->objectForKey(K("lastseen").get());
            (void)participant->setOrRemoveObjectForKey(lastSeen.get(), K("lastseen").get());  // only allocation fails
        }
        dialogChangedListeners.fire(this);
        return true;
    }
    if (TLChatEnvelope::isString(query.get(), "set-unread-counts")) {
        ZRef<ZDictionary> counts = TLChatEnvelope::dictionaryValue(item, "counts");
        ZRef<ZObject> value = counts && m_dialogID ? counts->objectForKey(m_dialogID.get()) : nullptr;
        ZNumber* number = ZConformsTo<ZNumber>(value.get());
        if (!number)
            return false;
        const uint64_t old = m_unreadCount;
        m_unreadCount = number->unsignedIntValue();
        // The window shows an active dialog's messages: a count that only
        // grows there is not worth telling.
        if (!(m_isActive && m_unreadCount >= old))
            unreadCountListeners.fire(this, static_cast<int64_t>(m_unreadCount));
    }
    return false;
}

// MARK: Rows

void TLChatDialog::insertRow(uint64_t index, ZRef<ZObject> object) {
    Row row;
    row.message = ZConformsTo<ZMutableDictionary>(object.get());
    if (row.message) {
        ZRef<ZNumber> uid = TLChatEnvelope::integerValue(row.message, "uid");
        row.hasUID = static_cast<bool>(uid);
        row.uid = uid ? uid->longLongValue() : 0;
        ZRef<ZString> hash = TLChatEnvelope::stringValue(row.message, "hash");
        if (hash && hash->length() > 0)
            row.hash = hash;
    }
    row.object = std::move(object);
    m_rows.insert(m_rows.begin() + static_cast<std::ptrdiff_t>(index), std::move(row));
}

ZRef<ZObject> TLChatDialog::separatorFor(const ZObject* row) const {
    auto* message = ZConformsTo<ZDictionary>(const_cast<ZObject*>(row));
    return ZRef<ZObject>(TLChatEnvelope::dateValue(message, "ts").get());
}

bool TLChatDialog::isDifferentDay(const ZObject* a, const ZObject* b) {
    // A separator is a date, not a dictionary: it is on no day of its own.
    auto* first = ZConformsTo<ZDictionary>(const_cast<ZObject*>(a));
    auto* second = ZConformsTo<ZDictionary>(const_cast<ZObject*>(b));
    if (!first || !second)
        return false;
    return isDifferentDay(TLChatEnvelope::dateValue(first, "ts").get(),
                          TLChatEnvelope::dateValue(second, "ts").get());
}

bool TLChatDialog::isDifferentDay(ZDate* a, ZDate* b) {
    if (!a || !b)
        return false;
    int32_t dayA = 0, monthA = 0, yearA = 0, dayB = 0, monthB = 0, yearB = 0;
    // A date without calendar fields is on no day: the same day as any.
    if (a->getComponents(/*isUTC=*/false, &dayA, &monthA, &yearA, nullptr, nullptr, nullptr, nullptr).failed() ||
        b->getComponents(/*isUTC=*/false, &dayB, &monthB, &yearB, nullptr, nullptr, nullptr, nullptr).failed())
        return false;
    return dayA != dayB || monthA != monthB || yearA != yearB;
}

std::vector<uint64_t> TLChatDialog::insertRowAtTop(ZMutableDictionary* message) {
    std::vector<uint64_t> inserted;
    if (!m_rows.empty() && isDifferentDay(m_rows[0].object.get(), message)) {
        insertRow(0, separatorFor(m_rows[0].object.get()));
        inserted.push_back(1);
    }
    insertRow(0, ZRef<ZObject>(message));
    inserted.insert(inserted.begin(), 0);
    return inserted;
}

std::vector<uint64_t> TLChatDialog::insertRowAfterIndex(ZMutableDictionary* message, uint64_t above) {
    const uint64_t c = above + 1;
    // Right below a separator of the message's own day, the message belongs
    // under it: above it, the separator would end up between two messages of
    // one day.
    if (c < m_rows.size() && !m_rows[c].message) {
        ZRef<ZDate> messageDate = TLChatEnvelope::dateValue(message, "ts");
        if (!isDifferentDay(ZConformsTo<ZDate>(m_rows[c].object.get()), messageDate.get())) {
            insertRow(c + 1, ZRef<ZObject>(message));
            return {c + 1};
        }
    }
    const bool hasSeparatorBelow = c < m_rows.size() && isDifferentDay(m_rows[c].object.get(), message);
    if (hasSeparatorBelow)
        insertRow(c, separatorFor(m_rows[c].object.get()));
    insertRow(std::min<uint64_t>(c, m_rows.size()), ZRef<ZObject>(message));
    const bool hasSeparatorAbove = isDifferentDay(m_rows[above].object.get(), message);
    if (hasSeparatorAbove)
        insertRow(c, separatorFor(message));
    std::vector<uint64_t> inserted;
    const uint64_t messageIndex = hasSeparatorAbove ? c + 1 : c;
    if (hasSeparatorAbove)
        inserted.push_back(c);
    inserted.push_back(messageIndex);
    if (hasSeparatorBelow)
        inserted.push_back(messageIndex + 1);
    return inserted;
}

std::vector<uint64_t> TLChatDialog::addMessage(ZDictionary* message, bool isOwnText, int64_t tmpuid, double sentAt) {
    ZRef<ZObject> copyObject = message->mutableCopy();
    ZRef<ZMutableDictionary> copy(ZConformsTo<ZMutableDictionary>(copyObject.get()));
    if (!copy)
        return {};
    std::vector<uint64_t> inserted;
    uint64_t messageIndex = 0;
    ZRef<ZNumber> uid;
    if (isOwnText) {
        ZRef<ZString> self = m_chat ? m_chat->selfUID() : nullptr;
        (void)copy->setOrRemoveObjectForKey(self.get(), K("from").get());  // only allocation fails
        (void)copy->setObjectForKey(ZNumber::numberWithInt(kStatusPending).get(), K("status").get());
        (void)copy->setObjectForKey(ZDate::dateWithTimeIntervalSinceReferenceDate(sentAt).get(), K("ts").get());
        m_pending.push_back(copy);
        m_pendingByTmpUID[tmpuid] = copy;
        inserted = insertRowAtTop(copy.get());
    } else if (m_rows.empty()) {
        uid = TLChatEnvelope::integerValue(copy.get(), "uid");
        inserted = insertRowAtTop(copy.get());
    } else {
        uid = TLChatEnvelope::integerValue(copy.get(), "uid");
        if (!uid)
            return {};  // cannot be placed among rows without a uid
        const int64_t newUID = uid->longLongValue();
        ZRef<ZString> hash = TLChatEnvelope::stringValue(copy.get(), "hash");
        if (hash && hash->length() == 0)
            hash = nullptr;
        // From the oldest row up: the message goes right above the first row
        // it is older than, or above a row still waiting for its uid.
        bool isPlaced = false;
        for (uint64_t i = m_rows.size(); i-- > 0;) {
            const Row& row = m_rows[i];
            if (!row.message)
                continue;  // a day separator
            if (hash && row.hash && hash->isEqual(row.hash.get()))
                return {};  // an own text coming back
            if (!row.hasUID || newUID < row.uid) {
                inserted = insertRowAfterIndex(copy.get(), i);
                isPlaced = true;
                break;
            }
            if (newUID == row.uid)
                return {};  // already here
        }
        if (!isPlaced)
            inserted = insertRowAtTop(copy.get());
    }
    for (uint64_t index : inserted)
        if (m_rows[index].object.get() == static_cast<ZObject*>(copy.get()))
            messageIndex = index;
    if (uid)
        m_rowsByUID[uid->longLongValue()] = copy;
    // Every sender's rows at or below the first inserted row moved down.
    const uint64_t first = inserted.front();
    const int64_t moved = static_cast<int64_t>(inserted.size());
    for (auto& group : m_senderGroups)
        group.second->shiftIndexesStartingAtIndex(first, moved);
    const std::u16string key = senderKey(copy.get());
    if (!key.empty()) {
        ZRef<ZMutableIndexSet>& group = m_senderGroups[key];
        if (!group)
            group = ZMutableIndexSet::indexSet();
        group->addIndex(messageIndex);
    }
    return inserted;
}

void TLChatDialog::mergeInserted(ZMutableIndexSet* merged, const std::vector<uint64_t>& inserted) {
    if (inserted.empty())
        return;
    merged->shiftIndexesStartingAtIndex(inserted.front(), static_cast<int64_t>(inserted.size()));
    for (uint64_t index : inserted)
        merged->addIndex(index);
}

uint64_t TLChatDialog::indexOfRow(const ZObject* row) const {
    for (uint64_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].object.get() == row)
            return i;
    return ZNotFound;
}

// MARK: Receiving

bool TLChatDialog::receiveMessages(ZArray* content) {
    ZRef<ZMutableIndexSet> merged = ZMutableIndexSet::indexSet();
    ZRef<ZMutableArray> delivered = ZMutableArray::array();
    ZRef<ZMutableArray> read = ZMutableArray::array();
    ZRef<ZString> self = m_chat ? m_chat->selfUID() : nullptr;
    for (uint64_t i = 0; i < content->count(); ++i) {
        auto* item = ZConformsTo<ZDictionary>(content->objectAtIndexUnretained(i));
        if (!item)
            continue;  // not a message record
        std::vector<uint64_t> inserted = addMessage(item, /*isOwnText=*/false, 0, 0);
        if (inserted.empty())
            continue;  // a duplicate
        mergeInserted(merged.get(), inserted);
        ZRef<ZString> from = TLChatEnvelope::stringValue(item, "from");
        ZRef<ZNumber> uid = TLChatEnvelope::integerValue(item, "uid");
        // Own messages need no receipt; one without a uid cannot have one.
        if ((from && self && from->isEqual(self.get())) || !uid)
            continue;
        ZRef<ZNumber> status = TLChatEnvelope::integerValue(item, "status");
        const int64_t state = status ? status->longLongValue() : kStatusNew;
        if (state == kStatusNew)
            (void)delivered->addObject(uid.get());  // only allocation fails
        if (state == kStatusNew || state == kStatusDelivered)
            (void)read->addObject(uid.get());
    }
    const bool hasInserted = merged->count() > 0;
    if (hasInserted)
        rowsInsertedListeners.fire(this, merged.get());
    peerStoppedTyping();
    if (m_isActive) {
        sendReceipt("read", read.get(), kStatusRead);
    } else {
        sendReceipt("delivered", delivered.get(), kStatusDelivered);
        (void)m_readPending->addObjectsFromArray(read.get());  // only allocation fails
    }
    m_lastHistoryRequest = 0;
    return hasInserted;
}

void TLChatDialog::sendReceipt(const char* type, ZMutableArray* uids, int32_t status) {
    if (uids->count() == 0)
        return;
    ZRef<ZArray> copy = ZArray::arrayWithArray(uids);
    send(TLChatEnvelope::presence(m_dialogID.get(), type, copy.get()).get());
    setStatusForUIDs(copy.get(), status);
}

void TLChatDialog::setStatusForUIDs(ZArray* uids, int32_t status) {
    ZRef<ZMutableIndexSet> changed = ZMutableIndexSet::indexSet();
    ZRef<ZNumber> value = ZNumber::numberWithInt(status);
    for (uint64_t i = 0; uids && i < uids->count(); ++i) {
        ZObject* uid = uids->objectAtIndexUnretained(i);
        if (!TLChatEnvelope::isInteger(uid))
            continue;  // not a message id
        auto row = m_rowsByUID.find(ZConformsTo<ZNumber>(uid)->longLongValue());
        if (row == m_rowsByUID.end())
            continue;
        (void)row->second->setObjectForKey(value.get(), K("status").get());  // only allocation fails
        const uint64_t index = indexOfRow(row->second.get());
        if (index != ZNotFound)
            changed->addIndex(index);
    }
    if (changed->count() > 0)
        rowsUpdatedListeners.fire(this, changed.get(), ZDictionary::dictionary().get());
}

void TLChatDialog::handlePresence(ZArray* content) {
    for (uint64_t i = 0; i < content->count(); ++i) {
        auto* item = ZConformsTo<ZDictionary>(content->objectAtIndexUnretained(i));
        if (!item)
            continue;  // not a presence item
        ZRef<ZObject> type = item->objectForKey(K("type").get());
        if (TLChatEnvelope::isString(type.get(), "typing"))
            peerStartedTyping();
        else if (TLChatEnvelope::isString(type.get(), "sent"))
            handleSent(item);
        else if (TLChatEnvelope::isString(type.get(), "delivered"))
            setStatusForUIDs(TLChatEnvelope::arrayValue(item, "uids").get(), kStatusDelivered);
        else if (TLChatEnvelope::isString(type.get(), "read"))
            setStatusForUIDs(TLChatEnvelope::arrayValue(item, "uids").get(), kStatusRead);
    }
}

void TLChatDialog::handleSent(ZDictionary* item) {
    ZRef<ZArray> uids = TLChatEnvelope::arrayValue(item, "uids");
    ZRef<ZArray> tmpuids = TLChatEnvelope::arrayValue(item, "tmpuids");
    if (!uids || !tmpuids || uids->count() == 0 || uids->count() != tmpuids->count())
        return;
    ZRef<ZMutableIndexSet> changed = ZMutableIndexSet::indexSet();
    ZRef<ZMutableDictionary> moves = ZMutableDictionary::dictionary();
    for (uint64_t i = 0; i < uids->count(); ++i) {
        ZObject* uid = uids->objectAtIndexUnretained(i);
        ZObject* tmpuid = tmpuids->objectAtIndexUnretained(i);
        if (!TLChatEnvelope::isInteger(uid) || !TLChatEnvelope::isInteger(tmpuid))
            continue;  // only message ids are paired
        (void)moves->setObjectForKey(uid, tmpuid);  // only allocation fails
        auto pending = m_pendingByTmpUID.find(ZConformsTo<ZNumber>(tmpuid)->longLongValue());
        if (pending == m_pendingByTmpUID.end())
            continue;
        ZRef<ZMutableDictionary> row = pending->second;
        m_pendingByTmpUID.erase(pending);
        m_pending.erase(std::remove(m_pending.begin(), m_pending.end(), row), m_pending.end());
        const int64_t newUID = ZConformsTo<ZNumber>(uid)->longLongValue();
        (void)row->setObjectForKey(uid, K("uid").get());  // only allocation fails
        (void)row->setObjectForKey(ZNumber::numberWithInt(kStatusNew).get(), K("status").get());
        m_rowsByUID[newUID] = row;
        const uint64_t index = indexOfRow(row.get());
        if (index == ZNotFound)
            continue;
        m_rows[index].hasUID = true;
        m_rows[index].uid = newUID;
        changed->addIndex(index);
    }
    if (changed->count() > 0)
        rowsUpdatedListeners.fire(this, changed.get(), moves.get());
}

void TLChatDialog::peerStartedTyping() {
    if (m_peerTypingTimer)
        m_clock->cancelTimer(m_peerTypingTimer.get());
    m_peerTypingTimer =
        m_clock->startTimer(kPeerTypingSeconds, ZSelector::createWithMethod(this, &TLChatDialog::peerStoppedTyping));
    typingListeners.fire(this, isPeerTyping());
}

void TLChatDialog::peerStoppedTyping() {
    if (m_peerTypingTimer) {
        m_clock->cancelTimer(m_peerTypingTimer.get());
        m_peerTypingTimer = nullptr;
    }
    typingListeners.fire(this, false);
}

// MARK: Sending

void TLChatDialog::send(ZDictionary* envelope) {
    if (m_chat)
        m_chat->sendEnvelope(envelope);
}

void TLChatDialog::sendTextMessage(ZString* text) {
    const std::vector<ZRange> chunks = TLChatEnvelope::textChunks(text);
    if (chunks.empty())
        return;
    ZRef<ZMutableArray> items = ZMutableArray::array();
    ZRef<ZMutableIndexSet> merged = ZMutableIndexSet::indexSet();
    for (const ZRange& chunk : chunks) {
        ZRef<ZString> body = text->substringWithRange(chunk);
        // Each chunk is at least a microsecond after the one before, so that
        // equal chunks never share a hash (the receiver drops a repeated
        // hash as a duplicate).
        const double now = m_clock->now();
        int64_t microseconds = std::isfinite(now) ? std::llround(now * 1e6) : 0;
        if (m_lastTextMicroseconds != 0 && microseconds <= m_lastTextMicroseconds)
            microseconds = m_lastTextMicroseconds + 1;
        m_lastTextMicroseconds = microseconds;
        const double sentAt = static_cast<double>(microseconds) / 1e6;
        ZRef<ZString> hash = TLChatEnvelope::textHash(body.get(), sentAt);
        const int64_t tmpuid = ++m_lastTmpUID;
        ZRef<ZMutableDictionary> item = TLChatEnvelope::textItem(body.get(), tmpuid, hash.get());
        (void)items->addObject(item.get());  // only allocation fails
        mergeInserted(merged.get(), addMessage(item.get(), /*isOwnText=*/true, tmpuid, sentAt));
    }
    rowsInsertedListeners.fire(this, merged.get());
    send(TLChatEnvelope::envelope(m_dialogID.get(), "message", items.get()).get());
}

void TLChatDialog::sendTypingNotification() {
    send(TLChatEnvelope::presence(m_dialogID.get(), "typing", nullptr).get());
}

void TLChatDialog::sendReadReceipts() {
    if (m_readPending->count() == 0)
        return;
    ZRef<ZMutableArray> read = m_readPending;
    m_readPending = ZMutableArray::array();
    sendReceipt("read", read.get(), kStatusRead);
}

void TLChatDialog::requestHistory() {
    const double now = m_clock->now();
    if (!(now - m_lastHistoryRequest > kHistoryInterval))
        return;
    ZRef<ZNumber> from;
    if (m_rows.empty()) {
        from = ZNumber::numberWithInt(0);
    } else {
        for (uint64_t i = m_rows.size(); i-- > 0;) {
            if (m_rows[i].hasUID) {
                from = TLChatEnvelope::integerValue(m_rows[i].message, "uid");
                break;
            }
        }
    }
    send(TLChatEnvelope::historyQuery(m_dialogID.get(), from.get()).get());
    m_lastHistoryRequest = now;
    ZLog(kLogTag, this, kZLogDebug, "asked for history from %N", static_cast<ZObject*>(from.get()));
}
