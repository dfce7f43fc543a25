// Arbitrary rows on the conversation page: the bytes are read as a property
// list, its array items become one batch of received messages of a dialog
// (dates among them become day separators through their "ts"), and the page,
// every row's markup and the update scripts are built. Nothing may crash or
// leak; unescaping each text cell must give its body back, and no "<" may
// stand in a text or name cell (everything a peer sends is escaped).
#include <cstddef>
#include <cstdint>
#include <string>

#include "Agent/Chat/MTLChat.h"
#include "Shared/Chat/TLChatClock.h"
#include "Agent/Chat/TLChatDialog.h"
#include "Agent/Chat/TLMessageListPage.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Collections/ZIndexSet.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

void discard(void*, const char*, size_t) {}

class FuzzClock : public TLChatClock {
public:
    ZRef<ZObject> startTimer(double, ZRef<ZSelector>) override { return nullptr; }
    void cancelTimer(ZObject*) override {}
};

class FuzzChat : public ZObject, public MTLChat {
public:
    static constexpr char kClassName[] = "FuzzChat";
    void* conformsTo(ZClassName name) override { return ZConformsToChain<FuzzChat, ZObject, MTLChat>(this, name); }
    ZRef<MTLChatDelegate> agentLink() override { return nullptr; }
    ZRef<ZString> selfUID() override { return ZString::constant("me"); }
    void sendEnvelope(ZDictionary*) override {}
};

std::u16string unitsOf(const ZString* text) {
    return text ? std::u16string(text->characters(), text->length()) : std::u16string();
}

// The text between the first open and the close after it; false without.
bool cellText(const std::u16string& html, const std::u16string& open, std::u16string* out) {
    const size_t start = html.find(open);
    if (start == std::u16string::npos)
        return false;
    const size_t end = html.find(u"</td>", start + open.size());
    if (end == std::u16string::npos)
        __builtin_trap();  // a cell the builder opened and never closed
    *out = html.substr(start + open.size(), end - start - open.size());
    return true;
}

std::u16string unescape(const std::u16string& text) {
    static const std::pair<std::u16string, std::u16string> kEntities[] = {
        {u"<br/>", u"\n"}, {u"&lt;", u"<"}, {u"&gt;", u">"}, {u"&#x27;", u"'"}, {u"&#x2F;", u"/"}, {u"&amp;", u"&"}};
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        bool isEntity = false;
        for (const auto& [entity, plain] : kEntities) {
            if (text.compare(i, entity.size(), entity) == 0) {
                out += plain;
                i += entity.size();
                isEntity = true;
                break;
            }
        }
        if (!isEntity)
            out.push_back(text[i++]);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0), true);
    (void)quiet;
    ZRef<ZObject> root = ZPropertyList::propertyListWithBytes(data, size);
    auto* rows = ZConformsTo<ZArray>(root.get());
    if (!rows)
        return 0;
    ZRef<FuzzChat> chat = ZMakeRef(new FuzzChat);
    ZRef<FuzzClock> clock = ZMakeRef(new FuzzClock);
    ZRef<TLChatDialog> dialog = TLChatDialog::create(chat.get(), clock.get());
    ZRef<ZMutableDictionary> envelope = ZMutableDictionary::dictionary();
    (void)envelope->setObjectForKey(ZString::constant("message").get(), ZString::constant("tag").get());
    (void)envelope->setObjectForKey(rows, ZString::constant("content").get());
    (void)dialog->handleContent(envelope.get());
    ZRef<TLMessageListPage> page = TLMessageListPage::create(96 + static_cast<int32_t>(size % 97), 120, nullptr);
    page->setPeerTyping(size % 2 == 0);
    (void)page->pageHTML(dialog.get());
    ZRef<ZMutableIndexSet> all = ZMutableIndexSet::indexSet();
    for (uint64_t i = 0; i < dialog->messageCount(); ++i) {
        all->addIndex(i);
        const std::u16string html = unitsOf(page->messageRowHTML(dialog.get(), i).get());
        ZRef<ZObject> row = dialog->messageAtIndex(i);
        auto* message = ZConformsTo<ZDictionary>(row.get());
        if (!message)
            continue;
        std::u16string text, name;
        if (!cellText(html, u"<td class=\"message-text\">", &text))
            __builtin_trap();
        ZRef<ZString> body = message->stringForKey(ZString::constant("body").get());
        std::u16string markup = text;
        for (size_t at = markup.find(u"<br/>"); at != std::u16string::npos; at = markup.find(u"<br/>"))
            markup.erase(at, 5);
        if (markup.find(u'<') != std::u16string::npos || unescape(text) != unitsOf(body.get()))
            __builtin_trap();
        if (cellText(html, u"<td class=\"username\">", &name) && name.find(u'<') != std::u16string::npos)
            __builtin_trap();
    }
    (void)page->rowsUpdatedScript(dialog.get(), all.get(), nullptr);
    (void)page->typingScript(true, true);
    dialog->detachFromChat();
    return 0;
}
