#include "Agent/Chat/TLMessageListPage.h"

#include "Agent/Chat/MTLChat.h"
#include "Agent/Chat/TLChatDialog.h"
#include "Agent/Chat/TLChatEnvelope.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Collections/ZIndexSet.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Dates/ZDateFormatter.h"
#include "ArborFoundation/Localization/ZGenericLocalizer.h"
#include "ArborFoundation/Text/ZFormatEngine.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

Z_DEFINE_CLASS_NAME(TLMessageListPage);

namespace {

// The HTML5 document type and the mark of the web naming the local host.
constexpr const char* kDocumentStart = "<!doctype html><!-- saved from url=(0016)http://localhost -->";

constexpr const char* kStyleFormat =
    "<style>html, body {   overflow: auto;   font-family: Segoe UI, sans serif;}body {   margin : 0;   padding : 0;}"
    "table {   width: 100%%;}.message-cell {   display: block;   padding: %dpx %dpx %dpx %dpx;}"
    ".header-first {   padding: %dpx %dpx %dpx %dpx;}.message-first {   padding: %dpx %dpx %dpx %dpx;}"
    ".unread {   background-color: #f7f7f8;   color: #8e9498;}.read{   background-color: #fff;   color: #606060;}"
    ".error {   background-color: #ffeeee;   color: #e24538;}.username {   color: #1f77aa;   font-size: %dpx;}"
    ".message-text {   font-size: %dpx;   word-break: break-all;   padding-right: %dpx;}"
    ".separator-cell-td {   padding: %dpx %dpx;}.separator-cell {   background-color: #fff;   text-align: center;"
    "   color: #9ea0af;   padding: %dpx %dpx;   white-space: nowrap;   font-size: %dpx;   width: 1%%;}"
    ".time {   color: #9ea0af;   font-size: %dpx;   width: %dpx;   vertical-align: top;   padding-left: %dpx;}"
    ".time-padding-top-big {   padding-top: %dpx;}.time-padding-top-small {   padding-top: %dpx;}"
    ".typing-tr {   padding: %dpx %dpx %dpx %dpx;}.typing-td {   color: #9ea0af;   font-size: %dpx;}"
    ".image-icon {   width: %dpx;   height: %dpx;   position: absolute;}"
    ".icon {   width: %dpx;   padding-left: %dpx;   padding-right: %dpx;   vertical-align: top;}"
    ".icon-padding-top-big {   padding-top: %dpx;}.icon-padding-top-small {   padding-top: %dpx;}"
    ".td-prev-post-live-div {   width: 49%%;}.line-div {   border: 0;   border-bottom: 1px solid #e2e2e2;}</style>";

// A size at 96 dpi on a screen of dpi pixels per inch, rounded half up.
int32_t scaled(int32_t base, int32_t dpi) { return static_cast<int32_t>(ZRound(base * static_cast<double>(dpi) / 96.0)); }

void append(std::u16string& out, const char* ascii) {
    for (const char* p = ascii; *p; ++p)
        out.push_back(static_cast<unsigned char>(*p));
}
void append(std::u16string& out, const std::string& ascii) { append(out, ascii.c_str()); }
void append(std::u16string& out, const ZString* text) {
    if (text)
        out.append(text->characters(), text->length());
}
void appendSpaces(std::u16string& out, size_t count) { out.append(count, u' '); }

ZRef<ZString> stringOf(const std::u16string& units) { return ZString::stringWithCharacters(units.data(), units.size()); }

std::u16string unitsOf(const ZString* text) {
    return text ? std::u16string(text->characters(), text->length()) : std::u16string();
}

// & < > ' / as entities, in that order; with quotes, " too.
std::u16string escaped(const ZString* text, bool escapesQuotes) {
    std::u16string out;
    if (!text)
        return out;
    const ZChar* units = text->characters();
    out.reserve(text->length());
    for (uint64_t i = 0; i < text->length(); ++i) {
        switch (units[i]) {
        case u'&': append(out, "&amp;"); break;
        case u'<': append(out, "&lt;"); break;
        case u'>': append(out, "&gt;"); break;
        case u'\'': append(out, "&#x27;"); break;
        case u'/': append(out, "&#x2F;"); break;
        case u'"':
            if (escapesQuotes)
                append(out, "&quot;");
            else
                out.push_back(u'"');
            break;
        default: out.push_back(units[i]);
        }
    }
    return out;
}

// The value of a numeric key, when there is one.
bool numberOf(const ZDictionary* message, const char* key, int64_t* out) {
    ZRef<ZNumber> number = message ? message->objectForKeyOfClass<ZNumber>(TLChatEnvelope::key(key).get()) : nullptr;
    if (!number)
        return false;
    *out = number->longLongValue();
    return true;
}

std::string decimal(uint64_t value) { return std::to_string(value); }

}  // namespace

ZRef<TLMessageListPage> TLMessageListPage::create(int32_t dpiX, int32_t dpiY, ZString* sessionUserName) {
    return ZMakeRef(new TLMessageListPage(dpiX, dpiY, sessionUserName));
}

TLMessageListPage::TLMessageListPage(int32_t dpiX, int32_t dpiY, ZString* sessionUserName)
    : m_dpiX(dpiX), m_dpiY(dpiY), m_sessionUserName(sessionUserName) {
    const int32_t x = dpiX, y = dpiY;
    m_styleElement = ZString::stringWithFormat(
        kStyleFormat, scaled(14, y), scaled(16, x), scaled(14, y), scaled(30, x), scaled(14, y), scaled(16, x),
        scaled(14, y), scaled(20, x), scaled(0, y), scaled(16, x), scaled(14, y), scaled(30, x), scaled(12, x),
        scaled(11, x), scaled(8, x), scaled(2, y), scaled(0, x), scaled(0, y), scaled(10, x), scaled(9, x),
        scaled(8, x), scaled(1, x), scaled(8, x), scaled(14, y) + scaled(4, y), scaled(14, y) + scaled(4, y),
        scaled(2, y), scaled(16, x), scaled(16, y), scaled(20, x), scaled(8, x), scaled(14, x), scaled(14, y),
        scaled(14, x), scaled(8, x), scaled(8, x), scaled(2, y), scaled(2, y));

    std::u16string format;
    const struct {
        const char* fragment;
        size_t spaces;
    } placeholder[] = {
        {kDocumentStart, 43},
        {"<html>", 43},
        {"<style>", 46},
        {"html, body { overflow: hidden; }", 46},
        {".centered-div { position: absolute; top: 50%%; width: 100%%; text-align: center; }", 46},
        {".message { position: relative; top: -50%%; color: #9ea0af; font-size: %dpx; font-family: Segoe UI, "
         "sans-serif; }",
         43},
        {"</style>", 43},
        {"<body>", 45},
        {"<div class=\"centered-div\">", 48},
        {"<label unselectable=\"on\" class=\"message\">", 0},
    };
    for (const auto& part : placeholder) {
        append(format, part.fragment);
        appendSpaces(format, part.spaces);
    }
    std::u16string page = unitsOf(ZString::stringWithFormat(stringOf(format)->UTF8String(), scaled(11, x)).get());
    append(page, ZLocalizedString("Select a chat to start messaging", "[wx] Agent - chat label").get());
    append(page, "</label></div></body></html>");
    m_placeholderPage = stringOf(page);

    m_dayFormatter = ZDateFormatter::dateFormatterWithFormat(ZString::constant("dd MMMM").get());
    if (m_dayFormatter)
        m_dayFormatter->setIncludesTime(false);
    m_timeFormatter = ZDateFormatter::dateFormatterWithFormat(ZString::constant("HH:mm").get());
    // Looked up once: a page names the local user on many rows.
    m_you = ZLocalizedString("You", "[wx] chat - label");
}

TLMessageListPage::~TLMessageListPage() = default;

void* TLMessageListPage::conformsTo(ZClassName name) {
    return ZConformsToChain<TLMessageListPage, ZObject>(this, name);
}

ZRef<ZString> TLMessageListPage::styleElement() const { return m_styleElement; }

void TLMessageListPage::resetHeaders() {
    m_headerUIDs.clear();
    m_headerTmpUIDs.clear();
}

ZRef<ZString> TLMessageListPage::escapeHTML(const ZString* text) { return stringOf(escaped(text, false)); }

const char* TLMessageListPage::statusClassName(const ZNumber* status, bool isForScript) {
    const int64_t value = status ? status->longLongValue() : -1;
    switch (value) {
    case 0:
    case 1:
    case 3: return "message-cell unread";
    case 2: return "message-cell read";
    case 4: return "message-cell error";
    default: return isForScript ? nullptr : "message-cell";
    }
}

std::string TLMessageListPage::statusIconHTML(const ZNumber* status, bool hasHeader) {
    const int64_t value = status ? status->longLongValue() : -1;
    if (value != 3 && value != 4)
        return "";
    return std::string("<img class=\"") +
           (hasHeader ? "image-icon icon-padding-top-big" : "image-icon icon-padding-top-small") +
           (value == 3 ? "\" src=\"memory:spinner.gif\" />" : "\" src=\"memory:error.png\" />");
}

bool TLMessageListPage::hasHeader(TLChatDialog* dialog, uint64_t index, const ZDictionary* message, bool isRecording) {
    int64_t uid = 0, tmpuid = 0;
    const bool hasUID = numberOf(message, "uid", &uid);
    const bool hasTmpUID = numberOf(message, "tmpuid", &tmpuid);
    const bool isHeader = dialog->isMessageFirstInGroup(index) || (hasUID && m_headerUIDs.count(uid)) ||
                          (hasTmpUID && m_headerTmpUIDs.count(tmpuid));
    if (isHeader && isRecording) {
        if (hasUID && !m_headerUIDs.count(uid))
            m_headerUIDs.insert(uid);
        else if (hasTmpUID && !m_headerTmpUIDs.count(tmpuid))
            m_headerTmpUIDs.insert(tmpuid);
    }
    return isHeader;
}

std::u16string TLMessageListPage::displayName(TLChatDialog* dialog, const ZDictionary* message) const {
    ZRef<ZString> from = TLChatEnvelope::stringValue(message, "from");
    ZRef<ZString> username = TLChatEnvelope::stringValue(message, "username");
    MTLChat* chat = dialog->chat();
    ZRef<ZString> self = chat ? chat->selfUID() : nullptr;
    if (from && self && from->isEqual(self.get()) &&
        (!username || (m_sessionUserName && username->isEqual(m_sessionUserName.get()))))
        return unitsOf(m_you.get());
    // Names come from chat peers: escaped like the text, quotes included.
    if (username && username->length() > 0)
        return escaped(username.get(), true);
    return escaped(from.get(), true);
}

void TLMessageListPage::appendRow(std::u16string& out, TLChatDialog* dialog, uint64_t index) {
    ZRef<ZObject> row = dialog->messageAtIndex(index);
    auto* message = ZConformsTo<ZDictionary>(row.get());
    if (!message) {
        append(out, "<tr><td class=\"separator-cell-td\" colspan=\"3\">"
                    "<table border=\"0\" cellpadding=\"0\" cellspacing=\"0\"><tr>"
                    "<td class=\"td-prev-post-live-div\"><div class=\"line-div\" /></td><td class=\"separator-cell\">");
        ZDate* day = ZConformsTo<ZDate>(row.get());
        if (day && m_dayFormatter)
            append(out, m_dayFormatter->stringFromDate(day).get());
        append(out, "</td><td class=\"td-prev-post-live-div\"><div class=\"line-div\" /></td></tr></table></td></tr>");
        return;
    }
    ZRef<ZNumber> status = message->objectForKeyOfClass<ZNumber>(TLChatEnvelope::key("status").get());
    const char* className = statusClassName(status.get(), /*isForScript=*/false);
    ZRef<ZDate> ts = TLChatEnvelope::dateValue(message, "ts");
    ZRef<ZString> time = ts && m_timeFormatter ? m_timeFormatter->stringFromDate(ts.get()) : nullptr;
    std::u16string text = escaped(TLChatEnvelope::stringValue(message, "body").get(), false);
    std::u16string lines;
    for (char16_t unit : text) {
        if (unit == u'\n')
            append(lines, "<br/>");
        else
            lines.push_back(unit);
    }
    const std::string id = std::to_string(static_cast<int32_t>(index));  // "%d" of the index
    if (hasHeader(dialog, index, message, /*isRecording=*/true)) {
        append(out, std::string("<tr class=\"") + className + " header-first\" id=\"header." + id +
                        "\"><td class=\"username\">");
        out += displayName(dialog, message);
        append(out, "</td><td class=\"icon\">" + statusIconHTML(status.get(), true) +
                        "</td><td class=\"time time-padding-top-big\">");
        append(out, time.get());
        append(out, std::string("</td></tr><tr class=\"") + className + " message-first\" id=\"message." + id +
                        "\"><td class=\"message-text\">");
        out += lines;
        append(out, "</td><td class=\"icon\"></td><td class=\"time time-padding-top-small\"></td></tr>");
        return;
    }
    append(out, std::string("<tr class=\"") + className + "\" id=\"" + id + "\"><td class=\"message-text\">");
    out += lines;
    append(out, "</td><td class=\"icon\">" + statusIconHTML(status.get(), false) +
                    "</td><td class=\"time time-padding-top-small\">");
    append(out, time.get());
    append(out, "</td></tr>");
}

ZRef<ZString> TLMessageListPage::messageRowHTML(TLChatDialog* dialog, uint64_t index) {
    std::u16string out;
    appendRow(out, dialog, index);
    return stringOf(out);
}

ZRef<ZString> TLMessageListPage::pageHTML(TLChatDialog* dialog) {
    std::u16string out;
    append(out, kDocumentStart);
    append(out, "<html>");
    append(out, m_styleElement.get());
    append(out, "<body><div id=\"space\"></div><table id=\"t\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\">");
    for (uint64_t i = dialog ? dialog->messageCount() : 0; i-- > 0;)
        appendRow(out, dialog, i);
    append(out, "<tr class=\"typing-tr\"><td class=\"typing-td\" colspan=\"3\" id=\"typing\">");
    if (m_isPeerTyping)
        append(out, ZLocalizedString("Typing...", "[wx] Chat window - label").get());
    append(out, "</td></tr></table></body></html>");
    return stringOf(out);
}

ZRef<ZString> TLMessageListPage::typingScript(bool isTyping, bool wasAtBottom) const {
    std::u16string out;
    append(out, "var item = document.getElementById(\"typing\");item.innerHTML = \"");
    if (isTyping)
        append(out, ZLocalizedString("Typing...", "[wx] Chat window - label").get());
    append(out, "\";");
    if (wasAtBottom)
        append(out, "item.scrollIntoView();");
    return stringOf(out);
}

ZRef<ZString> TLMessageListPage::rowsUpdatedScript(TLChatDialog* dialog, ZIndexSet* indexes, ZDictionary* moves) {
    // Acknowledged texts keep their header under their new uid.
    ZRef<ZMutableArray> tmpuids = moves ? moves->allKeys() : nullptr;
    for (uint64_t i = 0; tmpuids && i < tmpuids->count(); ++i) {
        auto* tmpuid = ZConformsTo<ZNumber>(tmpuids->objectAtIndexUnretained(i));
        ZRef<ZObject> uidObject = tmpuid ? moves->objectForKey(tmpuid) : nullptr;
        auto* uid = ZConformsTo<ZNumber>(uidObject.get());
        if (!tmpuid || !uid || !m_headerTmpUIDs.erase(tmpuid->longLongValue()))
            continue;
        m_headerUIDs.insert(uid->longLongValue());
    }
    std::u16string out;
    append(out, "var ");
    bool hasBlock = false;
    for (uint64_t index = indexes ? indexes->firstIndex() : ZNotFound; index != ZNotFound;
         index = indexes->indexGreaterThanIndex(index)) {
        ZRef<ZObject> row = dialog->messageAtIndex(index);
        auto* message = ZConformsTo<ZDictionary>(row.get());
        int64_t ignored = 0;
        if (!message || (!numberOf(message, "uid", &ignored) && !numberOf(message, "tmpuid", &ignored)))
            continue;  // a separator, or a row the page cannot name
        hasBlock = true;
        ZRef<ZNumber> status = message->objectForKeyOfClass<ZNumber>(TLChatEnvelope::key("status").get());
        const char* className = statusClassName(status.get(), /*isForScript=*/true);
        const std::string classList = className ? className : "";
        const bool isHeader = hasHeader(dialog, index, message, /*isRecording=*/false);
        std::string icon;
        for (char c : statusIconHTML(status.get(), isHeader)) {
            if (c == '"')
                icon += '\\';
            icon += c;
        }
        const std::string iconLoop = "var childrenTD = item.getElementsByTagName(\"td\");"
                                     "for (var i = 0; i < childrenTD.length; i++) {"
                                     "if (childrenTD[i].className == \"icon\") {childrenTD[i].innerHTML = \"" +
                                     icon + "\";break;}}";
        const std::string id = decimal(index);
        if (isHeader)
            append(out, "item = document.getElementById(\"header." + id + "\");item.className = \"" + classList +
                            " header-first\";" + iconLoop + "item = document.getElementById(\"message." + id +
                            "\");item.className = \"" + classList + " message-first\";");
        else
            append(out, "item = document.getElementById(\"" + id + "\");item.className = \"" + classList + "\";" +
                            iconLoop);
    }
    return hasBlock ? stringOf(out) : nullptr;
}

ZRef<ZString> TLMessageListPage::spacerScript() {
    const char* statements[] = {
        "var space = document.getElementById(\"space\");",
        "var t = document.getElementById(\"t\");",
        // The view's height: in a WebKit view the document element is only
        // as high as its content, so it cannot tell how much is left over.
        "var diff = window.innerHeight - t.clientHeight;",
        "space.style.height = diff > 0 ? diff +\"px\" : \"0px\";",
        "document.documentElement.style.overflow = diff > 0 ? \"hidden\" : \"auto\";",
    };
    std::u16string out;
    for (size_t i = 0; i < std::size(statements); ++i) {
        if (i > 0)
            appendSpaces(out, 34);
        append(out, statements[i]);
    }
    return stringOf(out);
}
