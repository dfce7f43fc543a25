// ZWXApp: the agent program's wxWidgets application object. It gives the
// process arguments to the shared command line, runs the start-up of the
// registered application object (ZApp) and turns its result into the exit
// status, runs the main loop, and on exit tells the application, drains
// wxWidgets' pending events and shuts the class registry down.
//
// The end of the user session arrives as SIGTERM or SIGHUP; either is taken
// as the session ending: it is logged as the query-end-session event and,
// unless the application is already terminating, ends it. The handlers run
// on the GUI thread from the main loop (signals during start-up are taken
// once the loop runs), so the program always ends in order.
//
// GUI thread only.
#pragma once

#include <wx/app.h>
#include <wx/event.h>

class ZWXApp : public wxApp {
public:
    static constexpr const char* kLogTag = "wxApp";

    // The process arguments as main received them (UTF-8 as they stand,
    // never with characters replaced); main calls this before wxEntry.
    static void setProcessArguments(int argc, char** argv);
    // Blocks the session-end signals until OnInit installs their handlers;
    // main calls this before any thread starts.
    static void holdSessionEndSignals();

    ZWXApp();
    ~ZWXApp() override;

    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;

    void onQueryEndSession(wxCloseEvent& event);
    void onEndSession(wxCloseEvent& event);

private:
    static void onSessionEndSignal(int signal);

    int m_exitStatus = -1;
    bool m_isImportOnly = false;
};
