// TLWardenApp: the service program's application object, registered as the
// implementation of "ZApp". Its launch gives the crash handler the device
// identifier and summary for its reports, chooses and loads the settings store
// (the machine key as a service, the user's key in a console), migrates the
// settings an older 32-bit installation left, applies a settings import file
// placed beside the program once (then deletes it and saves the settings),
// loads the agent settings, opens the local listener for the agents on
// 127.0.0.1 and publishes its port as "kTLWardenPort" (as a service also in
// the machine hive's public copy, for agents of a root service), and runs the
// agents' RPC server (TLAgentRPCServer) on it, starting its cloud agent when
// the settings say so. Termination withdraws the port and shuts the RPC
// server down, which tells the checked-in agents to shut down.
//
// Running as root, the launch also installs the virtual printer's driver
// (the backend and printer description of the package beside the program,
// TLVirtualPrinterManager) when it is missing or older than the package, as
// an installer would: the agents run as their session's user and cannot,
// and their printer channel needs it. A failure is logged and changes
// nothing else.
//
// The import file counts only when it is a regular file (no link) owned by
// root (in a console, by the user running the program) that no one else may
// write; any other is left alone and logged. A file that does not parse is
// deleted and changes nothing: the stored settings are loaded and not
// overwritten.
//
// A listener that cannot be made fails the launch (-1), so that a service
// manager restarts the program.
//
// Launch and termination run on the main thread.
#pragma once

#include "ArborFoundation/App/ZApp.h"

class TLAgentDefaultsAgent;
class TLAgentRPCServer;
class TLAgent;
class TLAgentSettings;
class ZAppSettings;
class ZMutableArray;
class ZServerSocket;
class ZString;

class TLWardenApp : public ZApp {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kServiceSettingsPath = "HKEY_LOCAL_MACHINE/SOFTWARE/Quorvel/Telvane Agent";
    static constexpr const char* kConsoleSettingsPath = "HKEY_CURRENT_USER/SOFTWARE/Quorvel/Telvane Agent";
    static constexpr const char* kLegacySettingsPath =
        "HKEY_LOCAL_MACHINE/SOFTWARE/WOW6432Node/Quorvel/Telvane Agent";
    static constexpr const char* kImportFileName = "settings.tlasettings";
    static constexpr const char* kPortValueName = "kTLWardenPort";
    static constexpr const char* kServicesValueName = "kTLWardens";
    static constexpr const char* kVersion = "1.5.2";
    static constexpr int kBuild = 12569;
    static constexpr const char* kProductID = "com.quorvel.telvaneagentwin32";
    static constexpr const char* kProductTag = "tla-w";

    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    ZResult appDidFinishLaunchWithOptions(ZDictionary* options) override;
    void appWillTerminate() override;

    // Saves the cloud agent's settings and services list to the store (the
    // RPC server's prefs-changed observer, and once after an applied import).
    void savePrefs();
    void rpcServerDidFail(TLAgentRPCServer* server, ZResult code);
    void rpcServerPrefsChanged(TLAgentRPCServer* server, TLAgent* agent);

    // The updater's observer: hands a fetched, verified installer to the
    // installer runner.
    void updateFetched(const ZString* installerPath);

    TLAgentRPCServer* rpcServer() const { return m_rpcServer.get(); }

    // The listener's port, 0 without one (tests, diagnostics).
    int32_t listenerPort() const;

protected:
    TLWardenApp();
    ~TLWardenApp() override;

private:
    // Moves the settings of an older 32-bit installation to the service key
    // when only that one exists. True when the store was taken care of (the
    // caller must not load it again).
    bool migrateLegacySettings(ZAppSettings& store);
    // Applies the import file beside the program when one is there and may
    // be trusted; true when its settings were applied.
    bool applyImportFile(bool isService, bool& wasPresent);
    // Loads the settings and the services list from the store.
    void loadPrefs();
    // Installs the virtual printer's driver when root and it is not current.
    void installPrinterDriver();
    // Sets the shared updater up for unattended updates when the settings
    // name a feed.
    void startUpdater();
    // Follows changed settings: checks after the feed and the permission.
    void updateUpdater(const TLAgentSettings* settings);

    ZRef<ZAppSettings> m_store;
    ZRef<ZString> m_settingsPath;
    ZRef<TLAgentDefaultsAgent> m_defaults;
    ZRef<TLAgentSettings> m_settings;
    ZRef<ZMutableArray> m_services;   // TLWardenDesc, or null
    ZRef<ZServerSocket> m_listener;   // the agents' listener, until termination
    ZRef<TLAgentRPCServer> m_rpcServer;  // from launch to termination
    bool m_isService = false;
    bool m_hasUpdater = false;  // the shared updater is set up and calls updateFetched
};
