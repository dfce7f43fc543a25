// TLASettingsAuthControllerLinux: the settings lock's ways of checking on
// this system. "admin": a process running as root passes; any other starts
// the program again through pkexec with "--open:<pane> --elevated --skipsas"
// (the elevated instance opens the pane) and asks this one to terminate,
// staying locked itself. "password": the password dialog
// (TLPasswordRequester), modal over the caller's window; while the service
// cannot be reached its input is disabled.
//
// Registered as the implementation of "TLASettingsAuthController" with
// priority 1; the process shares one instance. GUI thread only. Log tag
// "SettingsAuthLinux".
#pragma once

#include "Shared/Settings/TLASettingsAuthController.h"

class TLPasswordRequester;
class ZArray;

class TLASettingsAuthControllerLinux : public TLASettingsAuthController {
    Z_DECLARE_CLASS();

public:
    // The registry's creator.
    static ZRef<ZObject> create();

    // The words after "--open:" for the panes 0 to 8; null outside them.
    static const char* paneWord(int64_t paneIndex);
    // The arguments of the elevated instance: "--open:<word>" when the pane
    // has a word, then "--elevated" and "--skipsas".
    static ZRef<ZArray> elevatedArguments(int64_t paneIndex);

    // Answers "TLASettingsAuthControllerLinux" and "TLASettingsAuthController".
    void* conformsTo(ZClassName name) override;

    void setAgent(MTLAgent* agent) override;
    ZResult unlockAsAdmin(ZDictionary* params) override;
    ZResult unlockWithPassword(ZDictionary* params) override;

    // kZOK when the process runs as root; otherwise starts the elevated
    // instance, asks this program to terminate once it started, and
    // answers -1 either way.
    ZResult relaunchElevated(int64_t paneIndex);

    // The dialog being shown, or null (tests).
    TLPasswordRequester* shownRequester() const { return m_shownRequester.get(); }

protected:
    TLASettingsAuthControllerLinux();
    ~TLASettingsAuthControllerLinux() override;

private:
    // The link's state listener: the dialog's input follows whether the
    // service can be reached.
    void agentStateChanged();

    ZRef<TLPasswordRequester> m_shownRequester;  // only during the modal loop
};
