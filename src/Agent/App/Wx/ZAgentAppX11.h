// ZAgentAppX11: the agent program's application object (the registered
// implementation of "ZApp"). It runs the agent's start-up in a fixed order
// (crash reporting, switches, log file, translation table, defaults, the
// single-instance check of tray agents, per-user settings, the consent
// controller, the helper window, the user server and the link to the
// service), reacts to the link's reports, and ends the wxWidgets main loop
// in every way the agent ends.
//
// Kinds of run, by switches (whole, case-sensitive arguments, any place):
//   tray agent (default; "--tray" or "--t": started silently): one per
//     session; log "AgentUI.log" in the user's application-data folder;
//     role "task";
//   remote-control agent ("--rc"): no window, no single-instance check; log
//     "AgentRC.log" beside the program when that folder is ours to write;
//     role "remoteControl";
//   elevated relaunch ("--elevated"): no single-instance check.
// "--managed" tells the service that it launched the agent.
//
// Crash reporting (TLCrashReporting): a fatal signal leaves a report in
// "Logs/CrashReports" of the user's application-data folder, for every kind
// of run; each start posts what earlier crashes left there.
//
// The loss of the X server ends the agent at once with status 1, logged
// once however many of its threads see it (ZX11ErrorWatch.h): nothing of
// the session is left to serve.
//
// A second tray agent of the same build in the same session hands over to
// the first through the helper window (kHandOverShow, or kHandOverSilent
// with "--tray") and its start-up answers kZErrFail.
//
// Threads: start-up, terminate's loop end, appWillTerminate and every
// callback run on the GUI thread. The link to the service delivers its
// reports on the GUI thread (its home loop is the main thread); the helper
// window's and the user server's threads post their calls there. terminate
// may come from any thread. The switches and the fields are touched on the
// GUI thread only.
#pragma once

#include <cstdint>

#include "Agent/App/Wx/MTLChatOpener.h"
#include "Agent/App/Wx/TLAgentFrame.h"
#include "ArborFoundation/App/ZApp.h"
#include "ArborFoundation/System/MWindowMessageProcessor.h"

class MTLAgent;
class TLAgentDefaultsAgent;
class TLChatWindowController;
class TLPServer;
class TLPServerAuthCredentials;
class TLRequestController;
class TLUserServer;
class ZArray;
class ZFakeWindow;
class ZString;

class ZAgentAppX11 : public ZApp, public MWindowMessageProcessor, public MTLChatOpener, public MTLAgentFrameOwner {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "AgentApp";
    static constexpr const char* kVersion = "1.5.2";
    static constexpr int32_t kBuildNumber = 12569;
    static constexpr const char* kProductName = "Telvane Agent";
    static constexpr const char* kCrashProductName = "Telvane Agent Win";
    static constexpr const char* kBundleIdentifier = "com.quorvel.telvane.agent";
    // The hand-over message's wParam, and its two lParams.
    static constexpr uint64_t kHandOver = 0x4444;
    static constexpr int64_t kHandOverShow = 0x4444;
    static constexpr int64_t kHandOverSilent = 0x4445;
    // Lines the logger keeps in memory for crash reports.
    static constexpr uint64_t kMemoryLogLines = 200;

    // The registry's creator.
    static ZRef<ZObject> create();
    void* conformsTo(ZClassName name) override;

    // ZApp: the start-up; kZOK, or kZErrFail when another tray agent runs.
    ZResult appDidFinishLaunchWithOptions(ZDictionary* options) override;
    // Stops the link, the user server and the helper window subscription.
    void appWillTerminate() override;
    // Marks the application terminating and ends the main loop.
    void terminate() override;

    // MTLChatOpener: forwards to the chat window's controller; without one
    // (a remote-control agent) nothing opens.
    void openChatForUser(const ZString* userID) override;
    // The controller chat openings go to (the tray agent's window owner
    // gives its own); null: none.
    void setChatWindowController(TLChatWindowController* controller);
    // MTLAgentFrameOwner: the main window goes.
    void clearFrame() override;
    // The tray agent's main window, or null.
    TLAgentFrame* frame() const { return m_frame.get(); }

    // MWindowMessageProcessor, on the helper window's thread: answers
    // whether the message is a hand-over and posts it to the GUI thread.
    bool processWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam) override;
    // The hand-over on the GUI thread: a show request or a silent start.
    bool onHelperWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam);

    // Callbacks of the link and the user server (GUI thread).
    void agentDaemonIsRunning(MTLAgent* agent);
    void agentStateChanged(MTLAgent* agent);
    void wardensChanged(MTLAgent* agent);
    void agentRequestedGUI(MTLAgent* agent);
    void agentDidFail(MTLAgent* agent, int32_t code);
    void userServerAskPermission(TLUserServer* server, TLPServer* protocolServer,
                                 TLPServerAuthCredentials* credentials);
    // The posted half of the permission request (GUI thread).
    // request: the protocol server, then its credentials.
    void answerPermissionRequest(ZArray* request);
    // The posted half of a hand-over (GUI thread).
    void handleHandOver(int64_t lParam);

    // Decisions of the start-up, for the tests.
    // The main window is shown when forced, or else (with forceHide or
    // tray) only for a pane to open, or else always.
    static bool shouldShowFrame(bool forceShow, bool forceHide, bool tray, bool hasPane);
    // The first argument "--open:NAME" with a non-empty NAME gives NAME;
    // null when there is none.
    static ZRef<ZString> paneArgument(ZArray* arguments);
    // The built-in table for the first preferred interface language (null:
    // none): "de", "ru", "zh_TW" (only for zh-TW itself) or "en".
    static const char* translationTableForLanguage(const ZString* language);
    // "Helper Window*Telvane Agent*12569", with " S" after "Helper Window"
    // for a remote-control agent.
    static ZRef<ZString> helperWindowTitle(bool isRemoteControl);

protected:
    ZAgentAppX11();
    ~ZAgentAppX11() override;

private:
    bool hasArgument(const char* argument) const;
    void openLogFile();
    void installCrashReporting();
    void loadLocalization();
    void logSessionUser();
    // True when this agent is the only tray agent of its build here.
    bool checkSingleInstance();
    ZResult createAgent();
    void createFrame();
    void endMainLoop();

    ZRef<TLUserServer> m_userServer;
    ZRef<MTLAgent> m_agent;
    ZRef<TLAgentDefaultsAgent> m_defaults;
    ZRef<TLRequestController> m_requestController;
    ZRef<TLChatWindowController> m_chatWindowController;  // tray agent: the main window's chat controller
    ZRef<TLAgentFrame> m_frame;  // tray agent: the main window
    ZRef<ZFakeWindow> m_helperWindow;
    ZRef<ZArray> m_arguments;  // the command line's arguments
    bool m_isTray = false;
    bool m_forceShow = false;
    bool m_forceHide = false;
    bool m_isRemoteControl = false;
    bool m_isSubscribed = false;  // to kZWindowMessageApp of the helper window
    bool m_isSASCheckDone = false;
    bool m_isElevated = false;
    bool m_isManaged = false;
    bool m_hasFailed = false;     // a failure was reported; later callbacks do nothing
};
