// TLMessageListPage: the conversation page of the chat window as strings:
// the whole HTML page of a dialog, the row markup, the scripts that update
// a loaded page (typing row, row states, spacer) and the placeholder page
// shown when no dialog is. It holds what the page depends on besides the
// dialog: the screen's DPI (every style size is scaled once, at creation),
// the peer-typing flag, the user name of this program's session, and the
// messages that have been drawn with a header row (by uid and by tmpuid),
// which keep it when later rows change the grouping.
//
// Text that comes from chat peers (bodies and names) is escaped before it
// goes into the page; nothing a peer sends can add markup or script.
//
// No window: the chat window loads and runs what this builds. GUI thread
// only.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "ArborFoundation/Core/ZObject.h"

class TLChatDialog;
class ZDate;
class ZDateFormatter;
class ZDictionary;
class ZIndexSet;
class ZNumber;
class ZString;

class TLMessageListPage : public ZObject {
    Z_DECLARE_CLASS();

public:
    // dpiX, dpiY: the screen's pixels per logical inch (96 when unknown);
    // sessionUserName: the user name of this program's session, or null.
    static ZRef<TLMessageListPage> create(int32_t dpiX, int32_t dpiY, ZString* sessionUserName);

    void* conformsTo(ZClassName name) override;

    // The style element with every size scaled.
    ZRef<ZString> styleElement() const;
    // The whole page of the dialog, oldest row first, with the typing row;
    // records the header decisions it makes.
    ZRef<ZString> pageHTML(TLChatDialog* dialog);
    // The markup of one row (records a header decision).
    ZRef<ZString> messageRowHTML(TLChatDialog* dialog, uint64_t index);
    // & < > ' / as entities, in that order; quotes pass.
    static ZRef<ZString> escapeHTML(const ZString* text);
    // The class list of a status; null for none. Values outside 0-4 give
    // "message-cell" in the page and no class in an update script.
    static const char* statusClassName(const ZNumber* status, bool isForScript);
    // The icon markup of a status (spinner for 3, error mark for 4).
    static std::string statusIconHTML(const ZNumber* status, bool hasHeader);
    // The script that shows or clears "Typing..."; scrolls it into view when
    // the page was at its bottom.
    ZRef<ZString> typingScript(bool isTyping, bool wasAtBottom) const;
    // The script that restyles updated rows. moves (tmpuid to uid, may be
    // null) first carries header records over to the acknowledged uids.
    // Null when no index names a message with a uid or a tmpuid.
    ZRef<ZString> rowsUpdatedScript(TLChatDialog* dialog, ZIndexSet* indexes, ZDictionary* moves);
    // The script that sizes the spacer so a short dialog sits at the bottom
    // of the view, without a scroll bar.
    static ZRef<ZString> spacerScript();
    // The page with one centred line, shown when no dialog is.
    ZRef<ZString> placeholderPage() const { return m_placeholderPage; }

    void setPeerTyping(bool isTyping) { m_isPeerTyping = isTyping; }
    bool isPeerTyping() const { return m_isPeerTyping; }
    // Forgets the header records (another dialog is shown).
    void resetHeaders();

protected:
    TLMessageListPage(int32_t dpiX, int32_t dpiY, ZString* sessionUserName);
    ~TLMessageListPage() override;

private:
    // Whether the row at index gets a header row; records the decision when
    // asked to.
    bool hasHeader(TLChatDialog* dialog, uint64_t index, const ZDictionary* message, bool isRecording);
    void appendRow(std::u16string& out, TLChatDialog* dialog, uint64_t index);
    std::u16string displayName(TLChatDialog* dialog, const ZDictionary* message) const;

    const int32_t m_dpiX;
    const int32_t m_dpiY;
    const ZRef<ZString> m_sessionUserName;
    ZRef<ZString> m_styleElement;
    ZRef<ZString> m_placeholderPage;
    ZRef<ZDateFormatter> m_dayFormatter;   // "dd MMMM", no time
    ZRef<ZDateFormatter> m_timeFormatter;  // "HH:mm"
    ZRef<ZString> m_you;                   // the local user's name in headers
    std::set<int64_t> m_headerUIDs;
    std::set<int64_t> m_headerTmpUIDs;
    bool m_isPeerTyping = false;
};
