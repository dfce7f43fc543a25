#include "Agent/App/Wx/ZAgentAppX11.h"

#include <sys/stat.h>
#include <unistd.h>

#include <wx/app.h>

#include <cerrno>
#include <string>

#include "Shared/App/TLAgentDefaultsAgent.h"
#include "Agent/App/Wx/TLRequestController.h"
#include "Agent/App/Wx/TLAgentTranslationTables.h"
#include "Agent/Chat/Wx/TLChatWindowController.h"
#include "Agent/RPC/TLAgentDaemonEndpointRegistry.h"
#include "Agent/RPC/TLAgentRPCClient.h"
#include "Agent/RPC/TLUserServer.h"
#include "Agent/RPC/TLUserServerEndpoint.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "ArborFoundation/App/ZCommandLine.h"
#include "ArborFoundation/App/ZInstanceChecker.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Device/ZDeviceInfo.h"
#include "ArborFoundation/Localization/ZGenericLocalizer.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Logging/ZLogger.h"
#include "ArborFoundation/Logging/ZLoggerOutput.h"
#include "ArborFoundation/Logging/ZOutputStreamFileRotate.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Settings/ZAppSettings.h"
#include "ArborFoundation/System/ZFakeWindow.h"
#include "ArborFoundation/System/ZLocale.h"
#include "ArborFoundation/System/ZSystemDirectories.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborFoundationGUI/ZWxString.h"
#include "Engine/TLP/Clipboard/MTLClipboardBridge.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Platform/Crash/ZCrashHandler.h"
#include "Platform/Elevation/ZWinHelper.h"
#include "Platform/Sessions/ZWTSApiHelper.h"
#include "Platform/X11/ZX11ErrorWatch.h"
#include "Shared/App/TLCrashReporting.h"

Z_DEFINE_CLASS_NAME(ZAgentAppX11);
Z_REGISTER_IMPLEMENTATION(ZAgentAppX11, ZApp, &ZAgentAppX11::create, 1);

namespace {

constexpr const char kOpenPrefix[] = "--open:";

ZRef<ZString> S(const char* text) { return ZString::constant(text); }
ZRef<ZString> S(const std::string& text) { return ZString::stringWithUTF8String(text.c_str()); }

// The folder of the running program, "" when unknown.
std::string programFolder() {
    ZRef<ZSystemDirectories> directories = ZSystemDirectories::create();
    const std::string path = ZStringToUTF8(directories ? directories->executablePath().get() : nullptr);
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// The folder's "Logs" subfolder, made 0700 when missing; "" unless it is a
// real folder of this process's user (never a link, never another user's:
// a log written there could be redirected or read by them).
std::string privateLogsFolder(const std::string& folder) {
    if (folder.empty())
        return std::string();
    const std::string logs = folder + "/Logs";
    if (mkdir(logs.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string();
    struct stat info {};
    if (lstat(logs.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
        return std::string();
    if ((info.st_mode & 022) != 0 && chmod(logs.c_str(), 0700) != 0)
        return std::string();
    return access(logs.c_str(), W_OK) == 0 ? logs : std::string();
}

}  // namespace

ZRef<ZObject> ZAgentAppX11::create() { return ZRef<ZObject>(new ZAgentAppX11()); }

ZAgentAppX11::ZAgentAppX11() = default;

ZAgentAppX11::~ZAgentAppX11() { ZLog(kLogTag, this, kZLogDebug, "dtor."); }

void* ZAgentAppX11::conformsTo(ZClassName name) {
    return ZConformsToChain<ZAgentAppX11, ZApp, MWindowMessageProcessor, MTLChatOpener>(this, name);
}

void ZAgentAppX11::openChatForUser(const ZString* userID) {
    if (m_chatWindowController)
        m_chatWindowController->openChatForUser(userID);
}

void ZAgentAppX11::setChatWindowController(TLChatWindowController* controller) {
    m_chatWindowController = ZRef<TLChatWindowController>(controller);
}

bool ZAgentAppX11::shouldShowFrame(bool forceShow, bool forceHide, bool tray, bool hasPane) {
    if (forceShow)
        return true;
    if (forceHide || tray)
        return hasPane;
    return true;
}

ZRef<ZString> ZAgentAppX11::paneArgument(ZArray* arguments) {
    const uint64_t count = arguments ? arguments->count() : 0;
    const ZRef<ZString> prefix = S(kOpenPrefix);
    const uint64_t prefixLength = prefix->length();
    for (uint64_t i = 0; i < count; ++i) {
        ZString* argument = ZConformsTo<ZString>(arguments->objectAtIndexUnretained(i));
        // A bare "--open:" names no pane and is passed over.
        if (argument && argument->hasPrefix(prefix.get()) && argument->length() > prefixLength)
            return argument->substringFromIndex(prefixLength);
    }
    return nullptr;
}

const char* ZAgentAppX11::translationTableForLanguage(const ZString* language) {
    std::string whole = ZStringToUTF8(language);
    for (char& c : whole)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const std::string primary = whole.substr(0, whole.find('-'));
    if (primary == "de")
        return "de";
    if (primary == "ru")
        return "ru";
    // Only Taiwan's Chinese has a table; other Chinese falls back to English.
    if (primary == "zh" && whole == "zh-tw")
        return "zh_TW";
    return "en";
}

ZRef<ZString> ZAgentAppX11::helperWindowTitle(bool isRemoteControl) {
    return ZString::stringWithFormat(isRemoteControl ? "%s S*%s*%d" : "%s*%s*%d", "Helper Window", kProductName,
                                     kBuildNumber);
}

bool ZAgentAppX11::hasArgument(const char* argument) const {
    const ZRef<ZString> wanted = S(argument);
    const uint64_t count = m_arguments ? m_arguments->count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (wanted->isEqual(m_arguments->objectAtIndexUnretained(i)))
            return true;
    }
    return false;
}

ZResult ZAgentAppX11::appDidFinishLaunchWithOptions(ZDictionary* options) {
    (void)options;  // the agent takes no launch options
    installCrashReporting();
    // The toolkit has opened its display by now: its handlers give way to
    // ours, and the loss of the X server ends the agent once, saying why.
    ZX11InstallErrorHandler();
    ZRef<ZCommandLine> commandLine = ZCommandLine::sharedInstance();
    m_arguments = commandLine ? ZRef<ZArray>(commandLine->arguments().get()) : nullptr;
    m_isRemoteControl = hasArgument("--rc");
    openLogFile();
    ZLogger::shared()->setMemoryOutputCapacity(kMemoryLogLines);
    ZLog(kLogTag, this, kZLogInfo,
         m_isRemoteControl ? "\n\n************** AGENT RC STARTING %s (%d) ******************"
                           : "\n\n************** AGENT GUI STARTING %s (%d) ******************",
         kVersion, kBuildNumber);
    TLCrashReporting::sendLeftoverReports();
    loadLocalization();
    logSessionUser();
    m_defaults = TLAgentDefaultsAgent::create();
    ZRef<ZString> described = m_arguments ? m_arguments->description() : nullptr;
    ZLog(kLogTag, this, kZLogDebug, "command line: [%s].", described ? ZStringToUTF8(described.get()).c_str() : "(null)");
    m_isManaged = hasArgument("--managed");
    if (m_isManaged)
        ZLog(kLogTag, this, kZLogDebug, "managed launch.");
    m_isTray = hasArgument("--t") || hasArgument("--tray");
    m_forceShow = hasArgument("--forceShow");
    m_forceHide = hasArgument("--forceHide");
    m_isElevated = hasArgument("--elevated");
    if (m_isElevated)
        ZLog(kLogTag, this, kZLogDebug, "elevated launch.");
    m_isSASCheckDone = m_isElevated && hasArgument("--skipsas");

    if (!m_isRemoteControl && !m_isElevated && !checkSingleInstance())
        return kZErrFail;

    ZRef<ZSystemDirectories> directories = ZSystemDirectories::create();
    if (ZRef<ZString> folder = directories ? directories->applicationDataDirectory(S(kProductName).get()) : nullptr) {
        ZRef<ZAppSettings> settings = ZAppSettings::sharedSettings();
        ZRef<ZString> path = S(ZStringToUTF8(folder.get()) + "/appsettings.plist");
        // A missing or damaged file leaves the store empty; nothing to report.
        if (settings)
            (void)settings->loadFromPath(path.get());
    }

    m_requestController = TLRequestController::create();

    if (ZRef<ZFakeWindow> window = ZFakeWindow::shared()) {
        ZRef<ZString> title = helperWindowTitle(m_isRemoteControl);
        // Without the title other agents will not find this one; start-up
        // goes on all the same (the window logs the failure).
        (void)window->setTitle(title.get());
        window->subscribe(kZWindowMessageApp, this);
        m_isSubscribed = true;
        m_helperWindow = window;
    }

    // The clipboard bridge, where the program has one, is made now on this
    // thread, before any channel asks for it.
    (void)ZClassFactory::shared()->sharedInstance(/*byIdentity=*/false, kTLClipboardBridgeName);

    const ZResult status = createAgent();
    // The main loop runs until the agent ends it, never because its last
    // window (a consent prompt, say) closed.
    if (wxTheApp)
        wxTheApp->SetExitOnFrameDelete(false);
    if (!m_isRemoteControl)
        createFrame();
    m_agent->startSession();
    return status;
}

// The facts every crash report of the agent carries: product, build,
// device identifier and hardware summary.
void ZAgentAppX11::installCrashReporting() {
    ZCrashHandler::setProductInfo(S(kCrashProductName).get(), S(kBundleIdentifier).get(), kBuildNumber,
                                  S(kVersion).get());
    if (ZRef<ZDeviceInfo> device = ZDeviceInfo::sharedInstance()) {
        ZRef<ZString> identifier = device->deviceUID();
        ZRef<ZString> summary = device->shortDescription();
        ZCrashHandler::setEmail(identifier.get());
        ZCrashHandler::setHardwareInfo(summary.get());
    }
    // Every agent of the user keeps its reports in the user's own folder
    // (a remote-control agent's program folder is root's). A failure is
    // logged; the agent runs on without reports.
    ZRef<ZSystemDirectories> directories = ZSystemDirectories::create();
    const std::string folder =
        ZStringToUTF8(directories ? directories->applicationDataDirectory(S(kProductName).get()).get() : nullptr);
    (void)TLCrashReporting::install(privateLogsFolder(folder));
}

void ZAgentAppX11::openLogFile() {
    std::string folder;
    if (m_isRemoteControl) {
        // Beside the program, and only when that folder lets this user keep
        // a private folder there (a remote-control agent runs as the
        // session's user, the program belongs to root).
        folder = programFolder();
    } else {
        ZRef<ZSystemDirectories> directories = ZSystemDirectories::create();
        folder = ZStringToUTF8(directories ? directories->applicationDataDirectory(S(kProductName).get()).get() : nullptr);
    }
    const std::string logs = privateLogsFolder(folder);
    if (logs.empty())
        return;
    const std::string path = logs + (m_isRemoteControl ? "/AgentRC.log" : "/AgentUI.log");
    ZRef<ZOutputStreamFileRotate> stream = ZOutputStreamFileRotate::create();
    if (!stream || stream->openWithPath(S(path).get(), kZLogFileSizeLimit, kZLogFileOldFileCount).failed())
        return;
    ZRef<ZLoggerOutputStream> output = ZLoggerOutputStream::outputWithStream(kZLogDebug, stream);
    if (!output)
        return;
    output->setFields(ZLogLineFields{true, true, true, true, true});
    if (ZResult added = ZLogger::shared()->addOutput(output.get()); added.failed())
        ZLog(kLogTag, this, kZLogWarn, "log file not added (%d).", added.code());
}

void ZAgentAppX11::loadLocalization() {
    ZRef<ZLocale> locale = ZLocale::create();
    ZRef<ZString> preferred = locale ? locale->preferredUILanguage() : nullptr;
    const std::string language = ZStringToUTF8(ZLocale::preferredLanguage().get());
    const char* table = translationTableForLanguage(preferred.get());
    ZLog(kLogTag, this, kZLogDebug, "localization table [%s] for lang [%s].", table, language.c_str());
    ZRef<ZGenericLocalizer> localizer = ZGenericLocalizer::sharedLocalizer();
    ZRef<ZData> data = TLAgentTranslationTable(table);
    const ZResult loaded = localizer && data ? localizer->loadFromData(data.get()) : ZResult(kZErrNotFound);
    if (loaded.failed())
        ZLog(kLogTag, this, kZLogInfo, "failed to load localization for lang [%s].", language.empty() ? "en" : language.c_str());
}

void ZAgentAppX11::logSessionUser() {
    ZRef<ZWTSApiHelper> helper = ZWTSApiHelper::sharedInstance();
    uint32_t session = 0;
    if (!helper || helper->processSessionID(session).failed())
        return;
    ZRef<ZString> user;
    ZRef<ZString> domain;
    if (helper->sessionUserName(session, user).ok() && helper->sessionDomainName(session, domain).ok())
        ZLog(kLogTag, this, kZLogInfo, "user: [%s], domain [%s].", ZStringToUTF8(user.get()).c_str(), ZStringToUTF8(domain.get()).c_str());
    else
        ZLog(kLogTag, this, kZLogInfo, "no username/domain info.");
}

bool ZAgentAppX11::checkSingleInstance() {
    ZRef<ZInstanceChecker> checker = ZInstanceChecker::instanceChecker();
    ZRef<ZMutableArray> others = ZMutableArray::array();
    if (!checker || !others || checker->isOnlyInstance(others.get()))
        return true;
    ZLog(kLogTag, this, kZLogDebug, "found other instances.");
    ZRef<ZFakeWindow> window = ZFakeWindow::shared();
    const ZRef<ZString> className = ZFakeWindow::windowClassName();
    const ZRef<ZString> title = helperWindowTitle(m_isRemoteControl);
    const int64_t request = m_isTray ? kHandOverSilent : kHandOverShow;
    for (uint64_t i = 0; window && i < others->count(); ++i) {
        ZNumber* process = ZConformsTo<ZNumber>(others->objectAtIndexUnretained(i));
        if (!process)
            continue;
        const ZResult posted = window->postMessage(className.get(), title.get(), process->longLongValue(),
                                                   kZWindowMessageApp, kHandOver, request);
        if (posted.ok()) {
            ZLog(kLogTag, this, kZLogDebug, "notified another instance to show.");
            return false;
        }
        // That process has no helper window of this build (yet): the next.
        if (posted.code() == kZErrNotFound)
            continue;
        ZLog(kLogTag, this, kZLogWarn, "failed to enumerate windows with error [%lu].",
             static_cast<unsigned long>(static_cast<uint32_t>(posted.code())));
        return true;
    }
    ZLog(kLogTag, this, kZLogDebug, "our instance is unique for current session.");
    return true;
}

ZResult ZAgentAppX11::createAgent() {
    ZRef<TLUserServerEndpoint> userEndpoint = TLUserServerEndpoint::create();
    m_userServer = TLUserServer::create(userEndpoint.get());
    m_userServer->addAskObserver(ZSelector::createWithMethod(this, &ZAgentAppX11::userServerAskPermission));
    // A server that cannot listen has logged why; the agent goes on without.
    (void)m_userServer->createLocalSocket();
    ZRef<ZString> role = S(m_isRemoteControl ? "remoteControl" : "task");
    ZRef<TLAgentDaemonEndpointRegistry> daemonEndpoint = TLAgentDaemonEndpointRegistry::create();
    ZRef<ZString> userServerEndpoint = m_userServer->localEndpoint();
    ZRef<TLAgentRPCClient> client = TLAgentRPCClient::create(daemonEndpoint.get(), userServerEndpoint.get(), m_isManaged,
                                                             role.get(), m_isElevated, /*homeLoop=*/nullptr);
    m_userServer->setRPCClient(client.get());
    m_agent = ZRef<MTLAgent>(static_cast<MTLAgent*>(client.get()));
    m_agent->sessionStartListeners.add(ZSelector::createWithMethod(this, &ZAgentAppX11::agentDaemonIsRunning));
    m_agent->stateListeners.add(ZSelector::createWithMethod(this, &ZAgentAppX11::agentStateChanged));
    m_agent->servicesListeners.add(ZSelector::createWithMethod(this, &ZAgentAppX11::wardensChanged));
    m_agent->showGUIListeners.add(ZSelector::createWithMethod(this, &ZAgentAppX11::agentRequestedGUI));
    m_agent->failureListeners.add(ZSelector::createWithMethod(this, &ZAgentAppX11::agentDidFail));
    return kZOK;
}

void ZAgentAppX11::createFrame() {
    m_frame = TLAgentFrame::create(m_agent.get(), m_defaults.get(), this);
    if (wxTheApp)
        wxTheApp->SetTopWindow(m_frame.get());
    // Chat openings go to the window's own chat controller.
    setChatWindowController(m_frame->chatWindowController());
}

void ZAgentAppX11::clearFrame() {
    m_frame = nullptr;
    m_chatWindowController = nullptr;
}

void ZAgentAppX11::endMainLoop() {
    if (wxTheApp)
        wxTheApp->ExitMainLoop();
}

void ZAgentAppX11::terminate() {
    ZApp::terminate();
    // The loop belongs to the GUI thread: from elsewhere the end is posted.
    ZResult posted = ZPerformSelector(ZSelector::createWithMethod(this, &ZAgentAppX11::endMainLoop), nullptr,
                                      /*runNowIfOnMainThread=*/true);
    if (posted.failed())
        ZLog(kLogTag, this, kZLogWarn, "could not end the main loop (%d).", posted.code());
}

void ZAgentAppX11::appWillTerminate() {
    // Open prompts are refused before the link goes.
    if (m_requestController)
        m_requestController->closeAll();
    m_requestController = nullptr;
    // The main window goes (through the toolkit's deferred deletion) before
    // the link.
    if (ZRef<TLAgentFrame> frame = m_frame) {
        m_frame = nullptr;
        frame->forgetOwner();
        frame->Hide();
    }
    // The chat window closes before the link goes.
    if (m_chatWindowController) {
        m_chatWindowController->closeWindow();
        m_chatWindowController->stop();
        m_chatWindowController = nullptr;
    }
    if (m_agent) {
        m_agent->stopSession();
        m_agent->sessionStartListeners.removeCallbacksForTarget(this);
        m_agent->stateListeners.removeCallbacksForTarget(this);
        m_agent->servicesListeners.removeCallbacksForTarget(this);
        m_agent->showGUIListeners.removeCallbacksForTarget(this);
        m_agent->failureListeners.removeCallbacksForTarget(this);
        m_agent = nullptr;
    }
    if (m_userServer) {
        m_userServer->stop();
        m_userServer->removeObserversForTarget(this);
    }
    if (m_isSubscribed && m_helperWindow) {
        m_helperWindow->unsubscribe(kZWindowMessageApp, this);
        m_isSubscribed = false;
        m_helperWindow = nullptr;
    }
    TLCrashReporting::finish();
    ZLog(kLogTag, this, kZLogInfo, "notification: applicationWillTerminate:.");
}

bool ZAgentAppX11::processWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
    if (message != kZWindowMessageApp || wParam != kHandOver)
        return false;
    ZRef<ZSelector> call = ZSelector::createWithMethod(this, &ZAgentAppX11::handleHandOver);
    ZResult posted = ZPerformSelector(call ? call->bind(ZSelectorArg(lParam)) : nullptr, nullptr,
                                      /*runNowIfOnMainThread=*/false);
    if (posted.failed())
        ZLog(kLogTag, this, kZLogWarn, "hand-over not delivered (%d).", posted.code());
    return true;
}

void ZAgentAppX11::handleHandOver(int64_t lParam) {
    (void)onHelperWindowMessage(kZWindowMessageApp, kHandOver, lParam);  // handled was answered on arrival
}

bool ZAgentAppX11::onHelperWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
    if (message != kZWindowMessageApp || wParam != kHandOver)
        return false;
    if (lParam == kHandOverShow) {
        ZLog(kLogTag, this, kZLogDebug, "received show request.");
        if (m_frame) {
            m_frame->Show();
            m_frame->Raise();
        }
    } else if (lParam == kHandOverSilent) {
        ZLog(kLogTag, this, kZLogDebug, "received silent start request, do nothing.");
    }
    return true;
}

void ZAgentAppX11::agentDaemonIsRunning(MTLAgent* agent) {
    (void)agent;  // the state is read through m_agent
    if (m_hasFailed)
        return;
    ZLog(kLogTag, this, kZLogInfo, "daemon is running, using daemon agent");
    if (m_isRemoteControl)
        return;
    ZRef<ZString> pane = paneArgument(m_arguments.get());
    bool isAdmin = false;
    const bool hasPane = pane && ZWinHelper::isUserAdmin(&isAdmin).ok() && isAdmin;
    const bool isShown = shouldShowFrame(m_forceShow, m_forceHide, m_isTray, hasPane);
    ZLog(kLogTag, this, kZLogDebug, "showing frame [%d], force show [%d], force hide [%d], tray [%d], pane [%d].",
         isShown ? 1 : 0, m_forceShow ? 1 : 0, m_forceHide ? 1 : 0, m_isTray ? 1 : 0, hasPane ? 1 : 0);
    if (isShown && m_frame) {
        m_frame->Show();
        m_frame->Raise();
    }
    if (hasPane && m_frame)
        m_frame->openPane(ZWxStringFromString(pane.get()));
}

void ZAgentAppX11::agentStateChanged(MTLAgent* agent) {
    if (m_hasFailed || !agent)
        return;
    ZLog(kLogTag, this, kZLogDebug, "agent state [%d].", agent->connectionState());
    if (m_userServer) {
        ZRef<TLAgentSettings> settings = agent->agentSettings();
        m_userServer->setSettings(settings.get());
    }
    if (m_frame)
        m_frame->agentDidUpdateState(agent);
    // The Ctrl+Alt+Del check runs once, at the first state that is not
    // "waiting for the service", in the main window.
    if (!m_isRemoteControl && !m_isSASCheckDone && agent->connectionState() != MTLAgent::kStateWaitingForService) {
        m_isSASCheckDone = true;
        if (m_frame)
            m_frame->checkCtrlAltDel();
    }
}

void ZAgentAppX11::wardensChanged(MTLAgent* agent) {
    if (m_hasFailed || !agent)
        return;
    if (m_frame)
        m_frame->servicesDidChange(agent);
}

void ZAgentAppX11::agentRequestedGUI(MTLAgent* agent) {
    (void)agent;
    if (m_hasFailed)
        return;
    ZLog(kLogTag, this, kZLogDebug, "service did request gui.");
}

void ZAgentAppX11::agentDidFail(MTLAgent* agent, int32_t code) {
    (void)agent;
    if (m_hasFailed)
        return;
    ZLog(kLogTag, this, kZLogDebug, "agent did fail with result [%d].", code);
    m_hasFailed = true;
    if (code == MTLAgent::kFailureShutdown)
        ZLog(kLogTag, this, kZLogInfo, "shutdown request, closing");
    else if (code == MTLAgent::kFailureUnreachable)
        ZLog(kLogTag, this, kZLogInfo, "timeout on connection to daemon, possible uninstall, shutting down");
    // Without a main window the loop ends here; unlike terminate, the
    // application is not marked terminating.
    endMainLoop();
}

void ZAgentAppX11::userServerAskPermission(TLUserServer* server, TLPServer* protocolServer,
                                           TLPServerAuthCredentials* credentials) {
    (void)server;
    if (!protocolServer)
        return;
    // The server and its request travel together to the GUI thread.
    ZRef<ZMutableArray> request = ZMutableArray::arrayWithObjects(
        {static_cast<MObject*>(protocolServer), static_cast<MObject*>(credentials)});
    ZRef<ZSelector> call = ZSelector::createWithMethod(this, &ZAgentAppX11::answerPermissionRequest);
    ZResult posted = ZPerformSelector(call && request ? call->bind(ZSelectorArg(request)) : nullptr, nullptr,
                                      /*runNowIfOnMainThread=*/false);
    // Nobody is left on the GUI thread to ask: the request is refused here.
    if (posted.failed())
        TLRequestController::refuseRequest(protocolServer);
}

void ZAgentAppX11::answerPermissionRequest(ZArray* request) {
    ZRef<TLPServer> protocolServer(request ? ZConformsTo<TLPServer>(request->objectAtIndexUnretained(0)) : nullptr);
    ZRef<TLPServerAuthCredentials> credentials(
        request && request->count() > 1 ? ZConformsTo<TLPServerAuthCredentials>(request->objectAtIndexUnretained(1))
                                        : nullptr);
    if (m_requestController && !isTerminating())
        m_requestController->showRequest(protocolServer.get(), credentials.get());
    else
        TLRequestController::refuseRequest(protocolServer.get());  // the agent is ending
}
