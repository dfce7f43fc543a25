#include "Agent/App/Wx/ZWXApp.h"

#include <signal.h>

#include <cstring>
#include <string>

#include "ArborFoundation/App/ZApp.h"
#include "ArborFoundation/App/ZCommandLine.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"

namespace {

// The arguments main received; set before wxEntry, read by OnInit.
int s_argc = 0;
char** s_argv = nullptr;

// The signals that stand for the end of the user session.
constexpr int kSessionEndSignals[] = {SIGTERM, SIGHUP};

sigset_t sessionEndSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kSessionEndSignals)
        sigaddset(&set, signal);
    return set;
}

}  // namespace

void ZWXApp::setProcessArguments(int argc, char** argv) {
    s_argc = argc;
    s_argv = argv;
}

void ZWXApp::holdSessionEndSignals() {
    const sigset_t set = sessionEndSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ZWXApp::ZWXApp() {
    Bind(wxEVT_QUERY_END_SESSION, &ZWXApp::onQueryEndSession, this);
    Bind(wxEVT_END_SESSION, &ZWXApp::onEndSession, this);
    ZLog(kLogTag, nullptr, kZLogInfo, "ctor.");
}

ZWXApp::~ZWXApp() { ZLog(kLogTag, nullptr, kZLogInfo, "dtor."); }

bool ZWXApp::OnInit() {
    // The handlers run from the main loop; signals held since main arrive
    // now and are taken once the loop runs.
    for (int signal : kSessionEndSignals)
        SetSignalHandler(signal, &ZWXApp::onSessionEndSignal);
    const sigset_t set = sessionEndSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);

    ZRef<ZCommandLine> commandLine = ZCommandLine::sharedInstance();
    if (commandLine && commandLine->setArguments(s_argc, s_argv).failed())
        ZLog(kLogTag, nullptr, kZLogWarn, "arguments not taken.");
    for (int i = 1; i + 1 < s_argc; ++i)
        m_isImportOnly = m_isImportOnly || (s_argv[i] && std::strcmp(s_argv[i], "--import") == 0);
    ZRef<ZApp> app = ZApp::sharedApp();
    if (!app)
        return false;
    m_exitStatus = app->appDidFinishLaunchWithOptions(nullptr).code();
    return true;
}

int ZWXApp::OnRun() {
    if (m_exitStatus < 0)
        return m_exitStatus;
    if (m_isImportOnly) {
        // The settings file is imported by the main window; without one the
        // file is left alone and the run says so.
        std::string file;
        for (int i = 1; i + 1 < s_argc && file.empty(); ++i) {
            if (s_argv[i] && std::strcmp(s_argv[i], "--import") == 0 && s_argv[i + 1])
                file = s_argv[i + 1];
        }
        ZLog(kLogTag, nullptr, kZLogWarn, "settings not imported from [%s].", file.c_str());
        return m_exitStatus = -1;
    }
    return wxApp::OnRun();
}

int ZWXApp::OnExit() {
    if (ZRef<ZApp> app = ZApp::sharedApp())
        app->appWillTerminate();
    while (HasPendingEvents())
        ProcessPendingEvents();
    ZClassFactory::shutdown();
    return wxApp::OnExit();
}

void ZWXApp::onSessionEndSignal(int signal) {
    if (!wxTheApp)
        return;
    // SIGHUP (the terminal or session went away) and SIGTERM (the session
    // manager ends its processes) both end the session without a veto.
    wxCloseEvent query(wxEVT_QUERY_END_SESSION);
    query.SetLoggingOff(true);
    query.SetCanVeto(false);
    wxTheApp->ProcessEvent(query);
    wxCloseEvent end(wxEVT_END_SESSION);
    end.SetLoggingOff(true);
    end.SetCanVeto(false);
    wxTheApp->ProcessEvent(end);
    (void)signal;  // both signals mean the same
}

void ZWXApp::onQueryEndSession(wxCloseEvent& event) {
    ZLog(kLogTag, nullptr, kZLogInfo, "system is querying session end: is logging off [%d], can veto [%d].",
         event.GetLoggingOff() ? 1 : 0, event.CanVeto() ? 1 : 0);
    ZRef<ZApp> app = ZApp::sharedApp();
    if (app && !app->isTerminating())
        app->terminate();
    event.Skip();
}

void ZWXApp::onEndSession(wxCloseEvent& event) {
    ZLog(kLogTag, nullptr, kZLogInfo, "system is ending session: is logging off [%d], can veto [%d].",
         event.GetLoggingOff() ? 1 : 0, event.CanVeto() ? 1 : 0);
    event.Skip();
}
