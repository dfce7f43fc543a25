// What the chat's tests share: a clock they drive by hand, a link to the
// service that records what the chat sends, an owner for lone dialogs, a
// recorder of listener calls, and builders of envelopes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Agent/Chat/MTLChat.h"
#include "Shared/Chat/TLChatClock.h"
#include "Agent/Chat/TLChatDialog.h"
#include "Shared/RPC/MTLChatDelegate.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Collections/ZIndexSet.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZTestStrings.h"

namespace TLChatTestSupport {

// 2025-01-01 00:00:00 UTC in seconds since 2001.
constexpr double kNewYear2025 = 757382400.0;
constexpr double kDay = 86400.0;

// Time stands still until advance; timers fire when their time is reached.
class ManualClock : public TLChatClock {
public:
    static ZRef<ManualClock> make(double now = kNewYear2025 + 12 * 3600) {
        ZRef<ManualClock> clock = ZMakeRef(new ManualClock);
        clock->m_now = now;
        return clock;
    }
    double now() override { return m_now; }
    ZRef<ZObject> startTimer(double seconds, ZRef<ZSelector> selector) override {
        ZRef<ZNumber> handle = ZNumber::numberWithLongLong(++m_lastTimer);
        m_timers.push_back({m_now + seconds, handle, std::move(selector)});
        return ZRef<ZObject>(handle.get());
    }
    void cancelTimer(ZObject* timer) override {
        std::erase_if(m_timers, [timer](const Timer& t) { return t.handle.get() == timer; });
    }
    // Moves time on, firing every timer that falls due on the way.
    void advance(double seconds) {
        const double end = m_now + seconds;
        for (;;) {
            auto due = std::min_element(m_timers.begin(), m_timers.end(),
                                        [](const Timer& a, const Timer& b) { return a.due < b.due; });
            if (due == m_timers.end() || due->due > end)
                break;
            Timer timer = *due;
            m_timers.erase(due);
            m_now = timer.due;
            timer.selector->retainTarget();
            (void)timer.selector->perform(timer.handle);
            timer.selector->releaseTarget();
        }
        m_now = end;
    }
    size_t timerCount() const { return m_timers.size(); }

private:
    struct Timer {
        double due;
        ZRef<ZNumber> handle;
        ZRef<ZSelector> selector;
    };
    double m_now = 0;
    int64_t m_lastTimer = 0;
    std::vector<Timer> m_timers;
};

// The link: a connection flag and the messages it was given.
class FakeLink : public ZObject, public MTLChatDelegate {
public:
    static constexpr char kClassName[] = "FakeLink";
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<FakeLink, ZObject, MTLChatDelegate>(this, name);
    }
    bool isConnected() override { return connected; }
    bool isLoggedIn() override { return connected; }
    bool isAtriumActive() override { return true; }
    ZRef<ZObject> chatAccount() override { return nullptr; }
    ZResult sendChatMessage(ZDictionary* message) override {
        if (message)
            sent.push_back(ZRef<ZDictionary>(message));
        return kZOK;
    }
    bool connected = true;
    std::vector<ZRef<ZDictionary>> sent;
};

// An owner for a dialog on its own: "me", a link, envelopes recorded.
class FakeChat : public ZObject, public MTLChat {
public:
    static constexpr char kClassName[] = "FakeChat";
    void* conformsTo(ZClassName name) override { return ZConformsToChain<FakeChat, ZObject, MTLChat>(this, name); }
    ZRef<MTLChatDelegate> agentLink() override { return ZRef<MTLChatDelegate>(link.get()); }
    ZRef<ZString> selfUID() override { return self; }
    void sendEnvelope(ZDictionary* envelope) override { sent.push_back(ZRef<ZDictionary>(envelope)); }

    ZRef<ZString> self = ZTestString("me");
    ZRef<FakeLink> link = ZMakeRef(new FakeLink);
    std::vector<ZRef<ZDictionary>> sent;
};

// Records listener calls as text: "inserted {0, 1}", "updated {2} {5=7}",
// "typing 1", "unread 3", "changed", "dialogs", "total 4", "new ...".
class Recorder : public ZObject {
public:
    void observe(TLChatDialog* dialog) {
        dialog->rowsInsertedListeners.add(ZSelector::createWithMethod(this, &Recorder::inserted));
        dialog->rowsUpdatedListeners.add(ZSelector::createWithMethod(this, &Recorder::updated));
        dialog->typingListeners.add(ZSelector::createWithMethod(this, &Recorder::typing));
        dialog->unreadCountListeners.add(ZSelector::createWithMethod(this, &Recorder::unread));
        dialog->dialogChangedListeners.add(ZSelector::createWithMethod(this, &Recorder::changed));
    }
    static std::string indexes(ZIndexSet* set) {
        std::string text = "{";
        for (uint64_t i = set ? set->firstIndex() : ZNotFound; i != ZNotFound; i = set->indexGreaterThanIndex(i))
            text += (text.size() > 1 ? ", " : "") + std::to_string(i);
        return text + "}";
    }
    void inserted(TLChatDialog*, ZIndexSet* set) { events.push_back("inserted " + indexes(set)); }
    void updated(TLChatDialog*, ZIndexSet* set, ZDictionary* moves) {
        std::string text = "updated " + indexes(set) + " {";
        ZRef<ZMutableArray> keys = moves ? moves->allKeys() : nullptr;
        std::vector<std::string> pairs;
        for (uint64_t i = 0; keys && i < keys->count(); ++i) {
            ZObject* key = keys->objectAtIndexUnretained(i);
            pairs.push_back(ZTestText(key->description()) + "=" +
                            ZTestText(moves->objectForKey(key)->description()));
        }
        std::sort(pairs.begin(), pairs.end());
        for (size_t i = 0; i < pairs.size(); ++i)
            text += (i ? ", " : "") + pairs[i];
        events.push_back(text + "}");
    }
    void typing(TLChatDialog*, bool isTyping) { events.push_back(std::string("typing ") + (isTyping ? "1" : "0")); }
    void unread(TLChatDialog*, int64_t count) { events.push_back("unread " + std::to_string(count)); }
    void changed(TLChatDialog*) { events.push_back("changed"); }
    std::vector<std::string> take() {
        std::vector<std::string> taken;
        taken.swap(events);
        return taken;
    }
    std::vector<std::string> events;
};

inline ZRef<ZString> S(const char* text) { return ZTestString(text); }
inline ZRef<ZNumber> N(int64_t value) { return ZNumber::numberWithLongLong(value); }
inline ZRef<ZDate> D(double secondsSince2001) { return ZDate::dateWithTimeIntervalSinceReferenceDate(secondsSince2001); }

// A dictionary of key/value pairs; a null value leaves its key out.
inline ZRef<ZMutableDictionary> dict(std::initializer_list<std::pair<const char*, ZRef<ZObject>>> pairs) {
    ZRef<ZMutableDictionary> d = ZMutableDictionary::dictionary();
    for (const auto& [key, value] : pairs)
        if (value)
            (void)d->setObjectForKey(value.get(), S(key).get());
    return d;
}
inline ZRef<ZMutableArray> array(std::initializer_list<ZRef<ZObject>> items) {
    ZRef<ZMutableArray> a = ZMutableArray::array();
    for (const ZRef<ZObject>& item : items)
        (void)a->addObject(item.get());
    return a;
}
template <typename T>
ZRef<ZObject> O(const ZRef<T>& object) {
    return ZRef<ZObject>(object.get());
}

// A received message record.
inline ZRef<ZObject> message(int64_t uid, double ts, const char* from = "peer", const char* body = "hello",
                             int64_t status = 0) {
    return O(dict({{"uid", O(N(uid))}, {"ts", O(D(ts))}, {"from", O(S(from))}, {"username", O(S(from))},
                   {"body", O(S(body))}, {"status", O(N(status))}}));
}
inline ZRef<ZMutableDictionary> envelope(const char* chatuid, const char* tag, ZRef<ZMutableArray> content) {
    return dict({{"chatuid", chatuid ? O(S(chatuid)) : nullptr}, {"tag", O(S(tag))}, {"content", O(content)}});
}

// A value as compact text with sorted keys: {a:1,b:"x",c:[d(757382400)]};
// "~" marks a floating number, "?" anything else.
inline std::string shape(MObject* object) {
    if (!object)
        return "null";
    if (auto* string = ZConformsTo<ZString>(object))
        return "\"" + ZTestText(string) + "\"";
    if (auto* number = ZConformsTo<ZNumber>(object)) {
        if (number->numberType() == ZNumberTypeBool)
            return number->boolValue() ? "true" : "false";
        if (ZNumber::isIntegerType(number->numberType()))
            return std::to_string(number->longLongValue());
        return "~" + std::to_string(number->doubleValue());
    }
    if (auto* date = ZConformsTo<ZDate>(object))
        return "d(" + std::to_string(static_cast<int64_t>(date->intervalSinceReferenceDate())) + ")";
    if (auto* list = ZConformsTo<ZArray>(object)) {
        std::string text = "[";
        for (uint64_t i = 0; i < list->count(); ++i)
            text += (i ? "," : "") + shape(list->objectAtIndexUnretained(i));
        return text + "]";
    }
    if (auto* d = ZConformsTo<ZDictionary>(object)) {
        ZRef<ZMutableArray> keys = d->allKeys();
        std::vector<std::pair<std::string, std::string>> pairs;
        for (uint64_t i = 0; i < keys->count(); ++i) {
            ZObject* key = keys->objectAtIndexUnretained(i);
            pairs.emplace_back(ZTestText(ZConformsTo<ZString>(key)), shape(d->objectForKey(key).get()));
        }
        std::sort(pairs.begin(), pairs.end());
        std::string text = "{";
        for (size_t i = 0; i < pairs.size(); ++i)
            text += (i ? "," : "") + pairs[i].first + ":" + pairs[i].second;
        return text + "}";
    }
    return "?";
}
inline std::vector<std::string> shapes(const std::vector<ZRef<ZDictionary>>& list) {
    std::vector<std::string> texts;
    for (const ZRef<ZDictionary>& item : list)
        texts.push_back(shape(item.get()));
    return texts;
}

}  // namespace TLChatTestSupport
