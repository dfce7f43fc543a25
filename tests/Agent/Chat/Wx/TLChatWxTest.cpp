// The chat over the real link to a Python service, with the GUI thread run
// by wxWidgets' event loop (a console application, no display): the
// "chatMessage" frames the agent sends, decoded by plistlib; the envelopes
// the service sends, built by plistlib with their keys beside "msg"; and
// the link's state and chat notifications reaching the GUI thread in the
// order the link received them.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Agent/Chat/TLChat.h"
#include "Agent/Chat/TLChatDialog.h"
#include "Agent/RPC/TLAgentDaemonEndpointRegistry.h"
#include "Agent/RPC/TLAgentRPCClient.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/RPC/ZRPCTestSupport.h"
#include "Platform/Registry/ZFileManagerRegistry.h"
#include "Platform/Registry/ZRegistryTestRoots.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTestStrings.h"

namespace {

constexpr const char* kPortPath = "HKEY_LOCAL_MACHINE/SOFTWARE/Quorvel/Telvane Agent/kTLWardenPort";

// The service: check-in, then a scripted chat. Each envelope the agent sends
// is printed with the kind of every value.
constexpr const char* kService = R"PY(
import datetime, hashlib
def show(v):
    if isinstance(v, dict):
        return '{' + ','.join('%s:%s' % (k, show(v[k])) for k in sorted(v)) + '}'
    if isinstance(v, list):
        return '[' + ','.join(show(x) for x in v) + ']'
    if isinstance(v, bool):
        return 'bool'
    if isinstance(v, int):
        return 'int(%d)' % v
    if isinstance(v, str):
        return repr(v) if len(v) < 20 else 'str'
    return type(v).__name__
def chat(step):
    while True:
        m = recv(c)
        if m is None:
            print(step, 'closed')
            return None
        if m['msg'] == 'chatMessage':
            print(step, sorted(m.keys()), show(m['message']))
            return m['message']
T = datetime.datetime(2025, 1, 1, 12, 0, 0)
def message(uid, body):
    return {'msg': 'chatMessage', 'chatuid': 'c1', 'tag': 'message',
            'content': [{'uid': uid, 'from': 'peer', 'username': 'Pat', 'body': body, 'status': 0, 'ts': T}]}
l = socket.socket()
l.bind(('127.0.0.1', 0))
l.listen(1)
print(l.getsockname()[1], flush=True)
l.settimeout(30)
c, _ = l.accept()
c.settimeout(30)
recv(c)
send(c, {'msg': 'updateState', 'isRunning': True, 'connectionState': 2})
chat(1)
send(c, {'msg': 'chatMessage', 'tag': 'iq', 'content': [{'query': 'set-chats', 'selfuid': 'me', 'chats': [
    {'chatuid': 'c1', 'counter': 2, 'participants': [{'uid': 'peer', 'name': 'Pat'}]}]}]})
for step in (2, 3, 4):
    chat(step)
send(c, message(10, 'hi'))
chat(5)
chat(6)
send(c, {'msg': 'updateState', 'isRunning': True, 'connectionState': 2})
chat(7)
pending = chat(8)
for item in pending['content']:
    seconds = (item['ts'] - datetime.datetime(2001, 1, 1)).total_seconds()
    digest = hashlib.md5((item['body'] + '%f' % seconds).encode()).hexdigest().upper()
    print('hash', digest == item['hash'])
send(c, {'msg': 'chatMessage', 'chatuid': 'c1', 'tag': 'presence',
         'content': [{'type': 'sent', 'uids': [20], 'tmpuids': [1]}]})
send(c, message(11, 'eleven'))
send(c, {'msg': 'updateState', 'isRunning': True, 'connectionState': 0})
send(c, message(12, 'twelve'))
send(c, {'msg': 'chatMessage', 'tag': 'iq', 'content': [{'query': 'set-chats', 'chats': []}]})
chat(9)
chat(10)
send(c, {'msg': 'chatMessage', 'tag': 'iq', 'content': [{'query': 'set-unread-counts', 'counts': {}}]})
chat(11)
)PY";

// Acts on the GUI thread as the chat window would, and records what the
// chat tells: on the first list it asks for history and sends a typing
// notice; on the first new message it sends a text; the unread total after
// the third empty list ends the event loop.
class GUIProbe : public ZObject {
public:
    explicit GUIProbe(TLChat* chat) {
        chat->dialogsChangedListeners.add(ZSelector::createWithMethod(this, &GUIProbe::dialogsChanged));
        chat->newMessageListeners.add(ZSelector::createWithMethod(this, &GUIProbe::newMessage));
        chat->totalUnreadListeners.add(ZSelector::createWithMethod(this, &GUIProbe::totalUnread));
    }
    void totalUnread(TLChat*, int64_t total) {
        check();
        if (m_emptyLists == 3) {
            events.push_back("total " + std::to_string(total));
            quit();
        }
    }
    void dialogsChanged(TLChat* chat) {
        check();
        events.push_back("dialogs " + std::to_string(chat->dialogCount()));
        if (chat->dialogCount() == 1 && !m_hasAskedHistory) {
            m_hasAskedHistory = true;
            chat->dialogAtIndex(0)->requestHistory();
            chat->dialogAtIndex(0)->sendTypingNotification();
        }
        if (chat->dialogCount() == 0)
            ++m_emptyLists;
    }
    void newMessage(TLChatDialog* dialog, ZDictionary* description) {
        check();
        events.push_back("new " + ZTestText(description->stringForKey(ZTestString("kMessageDescriptionTextKey").get())));
        if (!m_hasSentText) {
            m_hasSentText = true;
            dialog->sendTextMessage(ZTestString("hello").get());
        }
    }
    void check() {
        if (!(wxThread::IsMain() && ZThread::isMainThread()))
            isOffGUIThread = true;
    }
    void quit() {
        if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
            loop->Exit();
    }

    std::vector<std::string> events;
    bool isOffGUIThread = false;

private:
    bool m_hasAskedHistory = false;
    bool m_hasSentText = false;
    int m_emptyLists = 0;
};

class TLChatWxTest : public ::testing::Test {
protected:
    void SetUp() override {
        wxAppConsole::SetInstance(new wxAppConsole);
        int argc = 1;
        char name[] = "AgentTests";
        char* argv[] = {name, nullptr};
        ASSERT_TRUE(wxEntryStart(argc, argv));
        m_loop = ZRunLoop::create();
        ASSERT_TRUE(m_loop);
        m_thread = std::thread([loop = m_loop] { (void)loop->run(); });  // ends when stopped
    }
    void TearDown() override {
        if (m_client)
            m_client->stopSession();
        m_loop->stop();
        m_thread.join();
        if (wxAppConsole::GetInstance())
            wxEntryCleanup();
    }
    // Runs the GUI thread's event loop until the probe ends it; false when
    // the time limit did.
    bool runEventLoop(double limitSeconds) {
        std::unique_ptr<wxEventLoopBase> loop(wxAppConsole::GetInstance()->GetTraits()->CreateEventLoop());
        wxEventLoopActivator activate(loop.get());
        bool isTimedOut = false;
        wxEvtHandler watchdogHandler;
        wxTimer watchdog(&watchdogHandler, 1);
        watchdogHandler.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            isTimedOut = true;
            loop->Exit();
        });
        watchdog.StartOnce(static_cast<int>(limitSeconds * 1000));
        loop->Run();
        return !isTimedOut;
    }

    ZRegistryTestRoots m_roots;
    ZRef<ZRunLoop> m_loop;
    std::thread m_thread;
    ZRef<TLAgentRPCClient> m_client;
};

}  // namespace

TEST_F(TLChatWxTest, TalksToAPythonServiceInLinkOrder) {
    const std::string path = ZWriteTemporaryFile(std::string(ZRPCTest::kPythonFraming) + kService);
    FILE* service = popen(("timeout 60 /usr/bin/python3 " + path).c_str(), "r");
    ASSERT_TRUE(service);
    char line[64] = {};
    ASSERT_TRUE(fgets(line, sizeof line, service));
    ZRef<ZFileManagerRegistry> registry = ZFileManagerRegistry::manager();
    ASSERT_TRUE(registry->setValueAtPath(ZNumber::numberWithInt(std::atoi(line)).get(), ZTestString(kPortPath).get())
                    .ok());

    m_client = TLAgentRPCClient::create(TLAgentDaemonEndpointRegistry::create().get(), nullptr,
                                        /*isManagedLaunch=*/false, nullptr, /*isElevated=*/false, m_loop.get());
    ZRef<TLChat> chat = TLChat::create(nullptr);
    ZRef<GUIProbe> probe = ZMakeRef(new GUIProbe(chat.get()));
    chat->setCloudConnection(m_client.get());  // waiting for the service: no dialogs
    m_client->startSession();
    const bool isEnded = runEventLoop(30);
    chat->setCloudConnection(nullptr);
    m_client->stopSession();  // the service sees the close and ends
    std::string output;
    char chunk[1024];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, service)) > 0)
        output.append(chunk, n);
    (void)pclose(service);  // the output tells what happened
    unlink(path.c_str());

    ASSERT_TRUE(isEnded) << output;
    EXPECT_FALSE(probe->isOffGUIThread);
    // 11 arrived before the link went down and is shown; 12 came after and
    // found no dialog.
    EXPECT_EQ(probe->events, (std::vector<std::string>{"dialogs 0", "dialogs 1", "new hi", "new eleven", "dialogs 0",
                                                       "dialogs 0", "total 0"}));
    EXPECT_EQ(output,
              "1 ['message', 'msg'] {content:[{query:'get-chats'}],tag:'iq'}\n"
              "2 ['message', 'msg'] {content:[{chatuid:'c1',count:int(30),from:int(0),query:'get-history'}],tag:'iq'}\n"
              "3 ['message', 'msg'] {chatuid:'c1',content:[{type:'typing'}],tag:'presence'}\n"
              "4 ['message', 'msg'] {content:[{query:'get-undelivered'}],tag:'iq'}\n"
              "5 ['message', 'msg'] {chatuid:'c1',content:[{type:'delivered',uids:[int(10)]}],tag:'presence'}\n"
              "6 ['message', 'msg'] {chatuid:'c1',content:[{body:'hello',hash:str,tmpuid:int(1),type:'chat'}],"
              "tag:'message'}\n"
              "7 ['message', 'msg'] {content:[{query:'get-chats'}],tag:'iq'}\n"
              "8 ['message', 'msg'] {chatuid:'c1',content:[{body:'hello',from:'me',hash:str,status:int(3),"
              "tmpuid:int(1),ts:datetime,type:'chat'}],tag:'message'}\n"
              "hash True\n"
              "9 ['message', 'msg'] {chatuid:'c1',content:[{type:'delivered',uids:[int(11)]}],tag:'presence'}\n"
              "10 ['message', 'msg'] {content:[{query:'get-undelivered'}],tag:'iq'}\n"
              "11 closed\n");
}
