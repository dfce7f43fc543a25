#include "Agent/Chat/TLMessageListPage.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "Agent/Chat/TLChatEnvelope.h"
#include "Agent/Chat/TLChatTestSupport.h"
#include "Support/ZPeerCommand.h"

using namespace TLChatTestSupport;

namespace {

constexpr const char* kRowsStart = "<table id=\"t\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\">";
constexpr const char* kTypingRow = "<tr class=\"typing-tr\"><td class=\"typing-td\" colspan=\"3\" id=\"typing\">";

// A dialog "c1" owned by a fake chat whose own id is "me", in UTC and the C
// locale, and a page at 96 dpi whose session user is "alice".
class TLMessageListPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dialog = TLChatDialog::create(m_chat.get(), m_clock.get());
        m_dialog->updateFromDictionary(dict({{"chatuid", O(S("c1"))}}).get());
    }
    void TearDown() override { m_dialog->detachFromChat(); }
    void receive(std::initializer_list<ZRef<ZObject>> messages) {
        ZRef<ZMutableArray> content = ZMutableArray::array();
        for (const ZRef<ZObject>& m : messages)
            (void)content->addObject(m.get());
        (void)m_dialog->handleContent(envelope("c1", "message", content).get());
    }
    // The page's rows: what stands between the table's start and the typing
    // row.
    std::string rows(TLMessageListPage* page) {
        const std::string html = ZTestText(page->pageHTML(m_dialog.get()));
        const size_t start = html.find(kRowsStart);
        const size_t end = html.find(kTypingRow);
        if (start == std::string::npos || end == std::string::npos)
            return "(no table)";
        return html.substr(start + strlen(kRowsStart), end - start - strlen(kRowsStart));
    }

    ZScopedEnvironment m_zone{"TZ", "UTC"};
    ZScopedEnvironment m_locale{"LC_ALL", "C"};
    ZRef<FakeChat> m_chat = ZMakeRef(new FakeChat);
    ZRef<ManualClock> m_clock = ManualClock::make();
    ZRef<TLChatDialog> m_dialog;
    ZRef<TLMessageListPage> m_page = TLMessageListPage::create(96, 96, S("alice").get());
};

const double kNoon = kNewYear2025 + 12 * 3600;

std::string header(const char* cls, const char* index, const char* name, const char* icon, const char* time,
                   const char* text) {
    return std::string("<tr class=\"") + cls + " header-first\" id=\"header." + index +
           "\"><td class=\"username\">" + name + "</td><td class=\"icon\">" + icon +
           "</td><td class=\"time time-padding-top-big\">" + time + "</td></tr><tr class=\"" + cls +
           " message-first\" id=\"message." + index + "\"><td class=\"message-text\">" + text +
           "</td><td class=\"icon\"></td><td class=\"time time-padding-top-small\"></td></tr>";
}
std::string plain(const char* cls, const char* index, const char* icon, const char* time, const char* text) {
    return std::string("<tr class=\"") + cls + "\" id=\"" + index + "\"><td class=\"message-text\">" + text +
           "</td><td class=\"icon\">" + icon + "</td><td class=\"time time-padding-top-small\">" + time +
           "</td></tr>";
}
std::string separator(const char* day) {
    return std::string("<tr><td class=\"separator-cell-td\" colspan=\"3\"><table border=\"0\" cellpadding=\"0\" "
                       "cellspacing=\"0\"><tr><td class=\"td-prev-post-live-div\"><div class=\"line-div\" /></td>"
                       "<td class=\"separator-cell\">") +
           day + "</td><td class=\"td-prev-post-live-div\"><div class=\"line-div\" /></td></tr></table></td></tr>";
}

}  // namespace

// Every size of the style sheet at 96, 120 and 144 dpi; the rest of the
// sheet is the same text at every resolution.
TEST_F(TLMessageListPageTest, StyleSizes) {
    const struct {
        int32_t dpi;
        std::vector<int> sizes;
    } cases[] = {
        {96, {14, 16, 14, 30, 14, 16, 14, 20, 0, 16, 14, 30, 12, 11, 8, 2, 0, 0, 10, 9, 8, 1, 8, 18, 18,
              2, 16, 16, 20, 8, 14, 14, 14, 8, 8, 2, 2}},
        {120, {18, 20, 18, 38, 18, 20, 18, 25, 0, 20, 18, 38, 15, 14, 10, 3, 0, 0, 13, 11, 10, 1, 10, 23, 23,
               3, 20, 20, 25, 10, 18, 18, 18, 10, 10, 3, 3}},
        {144, {21, 24, 21, 45, 21, 24, 21, 30, 0, 24, 21, 45, 18, 17, 12, 3, 0, 0, 15, 14, 12, 2, 12, 27, 27,
               3, 24, 24, 30, 12, 21, 21, 21, 12, 12, 3, 3}},
    };
    const std::regex size("(\\d+)px");
    std::string skeleton;
    for (const auto& c : cases) {
        const std::string style = ZTestText(TLMessageListPage::create(c.dpi, c.dpi, nullptr)->styleElement());
        std::vector<int> sizes;
        for (std::sregex_iterator it(style.begin(), style.end(), size), end; it != end; ++it)
            sizes.push_back(std::stoi((*it)[1]));
        sizes.erase(sizes.end() - 1);  // the separator line's fixed "1px"
        EXPECT_EQ(sizes, c.sizes) << c.dpi;
        const std::string shape = std::regex_replace(style, size, "#px");
        if (skeleton.empty())
            skeleton = shape;
        EXPECT_EQ(shape, skeleton);
    }
    EXPECT_TRUE(skeleton.starts_with("<style>html, body {   overflow: auto;   font-family: Segoe UI, sans serif;}"));
    EXPECT_NE(skeleton.find("table {   width: 100%;}.message-cell {   display: block;   padding: #px #px #px #px;}"),
              std::string::npos);
    EXPECT_TRUE(skeleton.ends_with(".line-div {   border: 0;   border-bottom: #px solid #e2e2e2;}</style>"));
    // The axes scale apart: 144 dpi across, 96 down.
    const std::string mixed = ZTestText(TLMessageListPage::create(144, 96, nullptr)->styleElement());
    EXPECT_NE(mixed.find(".message-cell {   display: block;   padding: 14px 24px 14px 45px;}"), std::string::npos);
}

// The page of a dialog: skeleton, rows oldest first, separators (labelled
// with the day of the row below them), headers, icons, times, and the
// typing row. "me" named "me" is not the session's "alice": no "You"; the
// own text without a name is.
TEST_F(TLMessageListPageTest, Pages) {
    const std::string empty = ZTestText(m_page->pageHTML(m_dialog.get()));
    EXPECT_EQ(empty, "<!doctype html><!-- saved from url=(0016)http://localhost --><html>" +
                         ZTestText(m_page->styleElement()) + "<body><div id=\"space\"></div>" + kRowsStart +
                         kTypingRow + "</td></tr></table></body></html>");

    receive({message(10, kNoon - kDay, "peer", "old"), message(11, kNoon, "peer", "first"),
             message(12, kNoon + 60, "peer", "second", 2), message(13, kNoon + 120, "me", "mine", 1)});
    m_dialog->sendTextMessage(S("sending").get());
    m_page->setPeerTyping(true);
    EXPECT_EQ(rows(m_page.get()),
              header("message-cell unread", "5", "peer", "", "12:00", "old") + separator("31 December") +
                  header("message-cell unread", "3", "peer", "", "12:00", "first") +
                  plain("message-cell read", "2", "", "12:01", "second") +
                  header("message-cell unread", "1", "me", "", "12:02", "mine") +
                  header("message-cell unread", "0", "You",
                         "<img class=\"image-icon icon-padding-top-big\" src=\"memory:spinner.gif\" />", "12:00",
                         "sending"));
    EXPECT_NE(ZTestText(m_page->pageHTML(m_dialog.get())).find(std::string(kTypingRow) + "Typing...</td>"),
              std::string::npos);
}

// Text from peers: entities in the order & < > ' /, line feeds as <br/>,
// quotes pass in the text; names are escaped too, quotes included.
TEST_F(TLMessageListPageTest, Escaping) {
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"a < b / c", "a &lt; b &#x2F; c"},
        {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
        {"</td></tr><script>", "&lt;&#x2F;td&gt;&lt;&#x2F;tr&gt;&lt;script&gt;"},
        {"&lt; 'q' \"d\"", "&amp;lt; &#x27;q&#x27; \"d\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZTestText(TLMessageListPage::escapeHTML(S(c.text).get())), c.escaped);

    receive({O(dict({{"uid", O(N(1))}, {"from", O(S("x\"><script>"))}, {"body", O(S("one\ntwo/\"three\""))},
                     {"status", O(N(0))}}))});
    EXPECT_EQ(rows(m_page.get()), header("message-cell unread", "0", "x&quot;&gt;&lt;script&gt;", "", "",
                                         "one<br/>two&#x2F;\"three\""));
}

// The name: "You" for the own id with no name or the session's; else the
// name, else the sender id.
TEST_F(TLMessageListPageTest, DisplayNames) {
    const struct {
        const char* from;
        const char* username;
        const char* shown;
    } cases[] = {
        {"me", nullptr, "You"},      {"me", "alice", "You"}, {"me", "Alice B.", "Alice B."},
        {"peer", "alice", "alice"}, {"peer", nullptr, "peer"}, {"peer", "", "peer"},
    };
    int64_t uid = 1;
    for (const auto& c : cases) {
        receive({O(dict({{"uid", O(N(uid))},
                         {"from", O(S(c.from))},
                         {"username", c.username ? O(S(c.username)) : nullptr},
                         {"body", O(S("x"))}}))});
        const std::string html = ZTestText(m_page->messageRowHTML(m_dialog.get(), 0));
        EXPECT_NE(html.find(std::string("<td class=\"username\">") + c.shown + "</td>"), std::string::npos)
            << c.from << "/" << (c.username ? c.username : "-") << ": " << html;
        ++uid;
    }
}

// Status classes and icons, in the page and in update scripts.
TEST_F(TLMessageListPageTest, StatusClasses) {
    const struct {
        ZRef<ZNumber> status;
        const char* page;
        const char* script;
        const char* icon;
    } cases[] = {
        {N(0), "message-cell unread", "message-cell unread", ""},
        {N(1), "message-cell unread", "message-cell unread", ""},
        {N(2), "message-cell read", "message-cell read", ""},
        {N(3), "message-cell unread", "message-cell unread",
         "<img class=\"image-icon icon-padding-top-big\" src=\"memory:spinner.gif\" />"},
        {N(4), "message-cell error", "message-cell error",
         "<img class=\"image-icon icon-padding-top-big\" src=\"memory:error.png\" />"},
        {N(5), "message-cell", nullptr, ""},
        {N(-1), "message-cell", nullptr, ""},
        {nullptr, "message-cell", nullptr, ""},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(TLMessageListPage::statusClassName(c.status.get(), false), c.page);
        const char* script = TLMessageListPage::statusClassName(c.status.get(), true);
        EXPECT_EQ(script ? std::string(script) : "(none)", c.script ? c.script : "(none)");
        EXPECT_EQ(TLMessageListPage::statusIconHTML(c.status.get(), true), c.icon);
    }
}

// An own text: spinner, then on its acknowledgement the script restyles
// the row and empties the icon, and the row keeps its header under its new
// uid even when the grouping changes.
TEST_F(TLMessageListPageTest, UpdateScripts) {
    receive({message(10, kNoon, "peer", "hi")});
    m_dialog->sendTextMessage(S("mine").get());
    (void)m_page->pageHTML(m_dialog.get());  // row 0 (tmpuid 1) drawn with a header
    ZRef<ZMutableIndexSet> indexes = ZMutableIndexSet::indexSetWithIndex(0);
    ZRef<ZMutableDictionary> moves = dict({{"1", nullptr}});
    (void)moves->setObjectForKey(N(20).get(), N(1).get());
    // The acknowledgement as the dialog applies it.
    (void)m_dialog->handleContent(envelope("c1", "presence", array({O(dict({{"type", O(S("sent"))},
                                                                             {"uids", O(array({O(N(20))}))},
                                                                             {"tmpuids", O(array({O(N(1))}))}}))}))
                                      .get());
    // Another own text now starts the group: row 1 is no longer first.
    m_dialog->sendTextMessage(S("more").get());
    indexes = ZMutableIndexSet::indexSetWithIndex(1);
    EXPECT_EQ(ZTestText(m_page->rowsUpdatedScript(m_dialog.get(), indexes.get(), moves.get())),
              "var item = document.getElementById(\"header.1\");item.className = \"message-cell unread header-first\";"
              "var childrenTD = item.getElementsByTagName(\"td\");for (var i = 0; i < childrenTD.length; i++) {"
              "if (childrenTD[i].className == \"icon\") {childrenTD[i].innerHTML = \"\";break;}}"
              "item = document.getElementById(\"message.1\");item.className = \"message-cell unread message-first\";");
    // Status 3 again: the icon with its quotes escaped for the script; no
    // header for a row the page never drew with one.
    ZRef<ZMutableIndexSet> top = ZMutableIndexSet::indexSetWithIndex(0);
    EXPECT_EQ(ZTestText(m_page->rowsUpdatedScript(m_dialog.get(), top.get(), nullptr)),
              "var item = document.getElementById(\"0\");item.className = \"message-cell unread\";"
              "var childrenTD = item.getElementsByTagName(\"td\");for (var i = 0; i < childrenTD.length; i++) {"
              "if (childrenTD[i].className == \"icon\") {childrenTD[i].innerHTML = \"<img class=\\\"image-icon "
              "icon-padding-top-small\\\" src=\\\"memory:spinner.gif\\\" />\";break;}}");
    // A separator, or a row beyond the end, emits no block.
    receive({message(5, kNoon - kDay)});
    ASSERT_FALSE(ZConformsTo<ZDictionary>(m_dialog->messageAtIndex(3).get()));
    ZRef<ZMutableIndexSet> mixed = ZMutableIndexSet::indexSetWithIndex(3);
    EXPECT_FALSE(m_page->rowsUpdatedScript(m_dialog.get(), mixed.get(), nullptr));
    mixed->addIndex(4);
    mixed->addIndex(99);
    const std::string script = ZTestText(m_page->rowsUpdatedScript(m_dialog.get(), mixed.get(), nullptr));
    EXPECT_TRUE(script.starts_with("var item = document.getElementById(\"header.4\");")) << script;
    EXPECT_EQ(script.find("\"3\""), std::string::npos);

    EXPECT_EQ(ZTestText(m_page->typingScript(true, true)),
              "var item = document.getElementById(\"typing\");item.innerHTML = \"Typing...\";item.scrollIntoView();");
    EXPECT_EQ(ZTestText(m_page->typingScript(false, false)),
              "var item = document.getElementById(\"typing\");item.innerHTML = \"\";");
    const std::string gap(34, ' ');
    EXPECT_EQ(ZTestText(TLMessageListPage::spacerScript()),
              "var space = document.getElementById(\"space\");" + gap + "var t = document.getElementById(\"t\");" + gap +
                  "var diff = window.innerHeight - t.clientHeight;" + gap +
                  "space.style.height = diff > 0 ? diff +\"px\" : \"0px\";" + gap +
                  "document.documentElement.style.overflow = diff > 0 ? \"hidden\" : \"auto\";");
}

// The placeholder: runs of 43, 46 and 48 spaces, the label's font size
// scaled across (11 px at 96 dpi, 17 px at 144).
TEST_F(TLMessageListPageTest, Placeholder) {
    const std::string s43(43, ' '), s45(45, ' '), s46(46, ' '), s48(48, ' ');
    for (const auto& [dpi, size] : {std::pair{96, "11"}, std::pair{144, "17"}}) {
        EXPECT_EQ(ZTestText(TLMessageListPage::create(dpi, 96, nullptr)->placeholderPage()),
                  "<!doctype html><!-- saved from url=(0016)http://localhost -->" + s43 + "<html>" + s43 + "<style>" +
                      s46 + "html, body { overflow: hidden; }" + s46 +
                      ".centered-div { position: absolute; top: 50%; width: 100%; text-align: center; }" + s46 +
                      ".message { position: relative; top: -50%; color: #9ea0af; font-size: " + size +
                      "px; font-family: Segoe UI, sans-serif; }" + s43 + "</style>" + s43 + "<body>" + s45 +
                      "<div class=\"centered-div\">" + s48 + "<label unselectable=\"on\" class=\"message\">" +
                      "Select a chat to start messaging</label></div></body></html>");
    }
}

// Python's html5lib parses pages of hostile text: the ids are unique and
// name the row indexes, each text cell reads as its body (line feeds as
// <br/>), and no element or attribute stands there that the page does not
// write.
TEST_F(TLMessageListPageTest, Html5libReadsWhatWasWritten) {
    const std::vector<std::string> bodies = {
        "<img src=x onerror=alert(1)>", "</td></tr><script>alert(1)</script>", "quotes \" and ' and &amp;",
        "two\nlines/", std::string(1 << 20, 'x') + "<b>", "plain"};
    const std::vector<std::string> names = {"\"><script>alert(2)</script>", "<i>n</i>", "a'b", "ok"};
    int64_t uid = 1;
    double when = kNoon - 3 * kDay;
    for (const std::string& body : bodies) {
        receive({O(dict({{"uid", O(N(uid))},
                         {"from", O(S(names[uid % names.size()].c_str()))},
                         {"username", O(S(names[(uid + 1) % names.size()].c_str()))},
                         {"body", O(S(body.c_str()))},
                         {"status", O(N(uid % 5))},
                         {"ts", O(D(when))}}))});
        ++uid;
        when += kDay / 2;
    }
    const std::string page = ZTestText(m_page->pageHTML(m_dialog.get()));
    std::string expected;  // bodies oldest first, as hex, one a line
    for (const std::string& body : bodies) {
        static const char* const kHex = "0123456789abcdef";
        for (unsigned char c : body)
            expected += std::string{kHex[c >> 4], kHex[c & 15]};
        expected += "\n";
    }
    const std::string pagePath = ZWriteTemporaryFile(page);
    const std::string bodiesPath = ZWriteTemporaryFile(expected);
    const std::string script = ZWriteTemporaryFile(R"PY(
import sys, re, html5lib
page = open(sys.argv[1], encoding='utf-8').read()
bodies = [bytes.fromhex(l).decode('utf-8') for l in open(sys.argv[2]).read().split('\n')[:-1]]
doc = html5lib.parse(page, namespaceHTMLElements=False)
ids = [e.get('id') for e in doc.iter() if e.get('id') is not None]
print('unique', len(ids) == len(set(ids)))
rows = [i for i in ids if re.fullmatch(r'(header\.|message\.)?\d+', i)]
print('rows', ' '.join(rows))
texts = []
for cell in doc.iter('td'):
    if cell.get('class') != 'message-text':
        continue
    text = cell.text or ''
    for child in cell:
        text += ('\n' if child.tag == 'br' else '<%s>' % child.tag) + (child.tail or '')
    texts.append(text)
print('texts', texts == bodies)
print('tags', ' '.join(sorted({e.tag for e in doc.iter()})))
print('attributes', ' '.join(sorted({a for e in doc.iter() for a in e.keys()})))
)PY");
    ZPeerOutput peer = ZRunPeerCommand("/usr/bin/python3 " + script + " " + pagePath + " " + bodiesPath);
    unlink(pagePath.c_str());
    unlink(bodiesPath.c_str());
    unlink(script.c_str());
    ASSERT_TRUE(peer.ok) << peer.text;
    // Six messages over four days: separators at 1, 4 and 7; every sender
    // differs from the one before, so every message has a header row.
    EXPECT_EQ(peer.text,
              "unique True\n"
              "rows header.8 message.8 header.6 message.6 header.5 message.5 header.3 message.3 header.2 message.2 "
              "header.0 message.0\n"
              "texts True\n"
              "tags body br div head html img style table tbody td tr\n"
              "attributes border cellpadding cellspacing class colspan id src\n");
}

// Headless Chromium loads a page with the three scripts appended: the typing
// row, the restyled row of an acknowledged text (class list, empty icon
// cell) and of one still waiting (spinner), and the spacer that hides the
// scroll bar of a dialog shorter than the view (800 px high for the DOM). A screenshot at 560x400 stays with the
// test's output ($TELVANE_SCREENSHOT_DIR when set, else the temporary
// folder).
TEST_F(TLMessageListPageTest, ChromiumRunsTheScripts) {
    if (access("/usr/bin/chromium", X_OK) != 0) {
        const char* ci = getenv("CI");
        if (ci && strcmp(ci, "true") == 0)
            FAIL() << "chromium is not installed";
        GTEST_SKIP() << "chromium is not installed";
    }
    receive({message(10, kNoon, "peer", "<script>document.title='owned'</script>hello"),
             message(11, kNoon + 60, "peer", "second line\nof text")});
    m_dialog->sendTextMessage(S("acknowledged").get());
    m_dialog->sendTextMessage(S("waiting").get());
    const std::string page = ZTestText(m_page->pageHTML(m_dialog.get()));
    (void)m_dialog->handleContent(envelope("c1", "presence", array({O(dict({{"type", O(S("sent"))},
                                                                             {"uids", O(array({O(N(20))}))},
                                                                             {"tmpuids", O(array({O(N(1))}))}}))}))
                                      .get());
    ZRef<ZMutableDictionary> moves = ZMutableDictionary::dictionary();
    (void)moves->setObjectForKey(N(20).get(), N(1).get());
    ZRef<ZMutableIndexSet> updated = ZMutableIndexSet::indexSetWithIndexesInRange(ZRange{0, 2});
    const std::string scripts = ZTestText(m_page->typingScript(true, true)) + "\n" +
                                ZTestText(m_page->rowsUpdatedScript(m_dialog.get(), updated.get(), moves.get())) +
                                "\n" + ZTestText(TLMessageListPage::spacerScript());
    const std::string html = page.substr(0, page.rfind("</body>")) + "<script>" + scripts + "</script></body></html>";
    const std::string dir = getenv("TELVANE_SCREENSHOT_DIR") ? getenv("TELVANE_SCREENSHOT_DIR") : "/tmp";
    const std::string pagePath = ZWriteTemporaryFile(html);
    const std::string htmlPath = pagePath + ".html";
    ASSERT_EQ(rename(pagePath.c_str(), htmlPath.c_str()), 0);
    const std::string shot = dir + "/TLMessageListPageTest-chat.png";
    // Chromium runs under Python, which stops it by its pid when it takes
    // longer than the limit.
    const std::string runner = ZWriteTemporaryFile(R"PY(
import subprocess, sys, tempfile
def run(extra):
    profile = tempfile.mkdtemp(prefix='telvane-chromium-')
    p = subprocess.Popen(['/usr/bin/chromium', '--headless', '--no-sandbox', '--disable-gpu',
                          '--user-data-dir=' + profile] + extra + ['file://' + sys.argv[1]],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        out, _ = p.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        sys.exit('chromium took too long')
    subprocess.run(['rm', '-rf', profile])
    return out.decode()
print(run(['--window-size=560,800', '--dump-dom']))
run(['--window-size=560,400', '--screenshot=' + sys.argv[2]])
)PY");
    ZPeerOutput browser = ZRunPeerCommand("/usr/bin/python3 " + runner + " " + htmlPath + " " + shot);
    unlink(htmlPath.c_str());
    unlink(runner.c_str());
    ASSERT_TRUE(browser.ok) << browser.text;
    const std::string& dom = browser.text;
    EXPECT_NE(dom.find("id=\"typing\">Typing...</td>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<tr class=\"message-cell unread header-first\" id=\"header.1\"><td class=\"username\">You</td>"
                       "<td class=\"icon\"></td>"),
              std::string::npos)
        << dom;
    EXPECT_NE(dom.find("<tr class=\"message-cell unread\" id=\"0\"><td class=\"message-text\">waiting</td><td "
                       "class=\"icon\"><img class=\"image-icon icon-padding-top-small\" src=\"memory:spinner.gif\">"),
              std::string::npos)
        << dom;
    EXPECT_NE(dom.find("second line<br>of text"), std::string::npos);
    // The peer's script stayed text; the spacer filled the short page.
    EXPECT_EQ(dom.find("<title>owned"), std::string::npos);
    EXPECT_NE(dom.find("&lt;script&gt;document.title='owned'&lt;/script&gt;hello"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<html style=\"overflow: hidden;\">"), std::string::npos) << dom.substr(0, 200);
    EXPECT_NE(dom.find("<div id=\"space\" style=\"height: "), std::string::npos);
    EXPECT_EQ(access(shot.c_str(), R_OK), 0) << shot;
}

// Day separators read "dd MMMM" in the user's language, in local time. The
// locales are built with localedef; each page is made in a child process
// (glibc keeps the LOCPATH list newlocale builds, which the leak checker
// would report) that leaves through _exit.
TEST_F(TLMessageListPageTest, SeparatorsInTheUsersLanguage) {
    char directory[] = "/tmp/telvane-chat-locales-XXXXXX";
    ASSERT_TRUE(mkdtemp(directory));
    for (const char* name : {"de_DE", "en_US"}) {
        if (!ZRunPeerCommand("localedef -i " + std::string(name) + " -f UTF-8 " + directory + "/" + name +
                             ".UTF-8 >/dev/null 2>&1")
                 .ok) {
            ZRunPeerCommand(std::string("rm -rf ") + directory);
            GTEST_SKIP() << "localedef could not build the test locales";
        }
    }
    // 31 December 12:00 UTC and 1 January 12:00 UTC; in Tokyo the older one is
    // already 21:00 on the 31st, and the newer one 21:00 on the 1st.
    receive({message(1, kNoon - kDay), message(2, kNoon)});
    const struct {
        const char* locale;
        const char* zone;
        const char* label;
    } cases[] = {
        {"de_DE.UTF-8", "UTC", "31 Dezember"},
        {"en_US.UTF-8", "UTC", "31 December"},
        {"de_DE.UTF-8", "Pacific/Kiritimati", "01 Januar"},  // UTC+14: 02:00 on 1 January
    };
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            setenv("LOCPATH", directory, 1);
            setenv("LC_ALL", c.locale, 1);
            setenv("TZ", c.zone, 1);
            tzset();
            ZRef<TLMessageListPage> page = TLMessageListPage::create(96, 96, nullptr);
            std::string out = ZTestText(page->messageRowHTML(m_dialog.get(), 1));
            const size_t start = out.find("<td class=\"separator-cell\">");
            out = start == std::string::npos ? "(no separator)" : out.substr(start + 27, out.find("</td>", start) - start - 27);
            ssize_t written = write(fds[1], out.data(), out.size());
            (void)written;  // the parent sees what arrived
            _exit(0);
        }
        close(fds[1]);
        std::string label;
        char chunk[256];
        ssize_t n;
        while ((n = read(fds[0], chunk, sizeof chunk)) > 0)
            label.append(chunk, static_cast<size_t>(n));
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_EQ(label, c.label) << c.locale << " " << c.zone;
    }
    ZRunPeerCommand(std::string("rm -rf ") + directory);
}
