// ZUpdater: keeps the program up to date from an update feed (an RSS
// "appcast" whose item names an installer with its build number, display
// version, size and DSA signature). It fetches the feed on a schedule or on
// request, compares the item's build with the running one, downloads the
// installer, proves its signature with the public key built into the
// program, writes it into a fresh private folder and hands the file's path
// to its delegates. The agent registers a UI controller (the update dialog);
// the service has none and applies updates unattended.
//
// States: 0 idle, 1 fetching the feed, 2 a newer build offered,
// 3 downloading the installer, 4 installer written. Errors (2000-2007) go to
// the UI controller's showError.
//
// Main (GUI) thread only: its owners, its timers and its download queue all
// call it there. No lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/HTTPProto/MDownloadQueueDelegate.h"

class TLChatClock;
class ZData;
class ZDictionary;
class ZMutableDictionary;
class ZString;
class ZUpdaterUIController;

// Error codes the updater reports.
inline constexpr int32_t kZUpdaterErrorFeedDownload = 2000;
inline constexpr int32_t kZUpdaterErrorFeedNotXML = 2001;
inline constexpr int32_t kZUpdaterErrorNoItem = 2002;
inline constexpr int32_t kZUpdaterErrorItemIncomplete = 2003;
inline constexpr int32_t kZUpdaterErrorInstallerDownload = 2004;
inline constexpr int32_t kZUpdaterErrorInstallerWrite = 2005;
inline constexpr int32_t kZUpdaterErrorSignature = 2006;
inline constexpr int32_t kZUpdaterErrorInstallerStart = 2007;

class ZUpdater : public ZObject, public MDownloadQueueDelegate {
    Z_DECLARE_CLASS();

public:
    enum State : int32_t { kIdle = 0, kFetchingFeed = 1, kOffered = 2, kDownloading = 3, kWritten = 4 };
    // Performed with the written installer's path.
    using Delegate = std::function<void(const ZString* installerPath)>;

    static ZRef<ZObject> create();
    // The process's updater (made on first call).
    static ZRef<ZUpdater> sharedUpdater();
    void* conformsTo(ZClassName name) override;

    // Configuration.
    void setCheckInterval(double seconds);  // at least 30
    void setAutoCheck(bool isOn);
    void setAppcastURL(const ZString* url);
    void setManualDownloadURL(const ZString* url);
    void setApplicationName(const ZString* name);
    void setUID(const ZString* uid);
    void setApplicationVersion(const ZString* bundleIdentifier, const ZString* version, int32_t build);
    void setUIOption(bool attachToMainWindow);
    void setKeyParameter(const ZString* value);
    void setSystemInfoParameter(const ZString* value);
    void setDarkAppearance(bool isDark);
    void setTemporaryFolderPath(const ZString* path);
    void setAutoApply(bool isOn) { m_autoApply = isOn; }
    void addDelegate(Delegate delegate);
    // Forgets every delegate (an owner that goes away calls this first).
    void removeAllDelegates();
    // Replaces the UI controller found in the registry (null: none).
    void setUIController(ZUpdaterUIController* controller);
    // Replaces the wall clock and its timers (tests drive them by hand).
    void setClock(TLChatClock* clock);

    // Operations.
    void checkForUpdates(bool isSilent);
    void proceedWithUpdateDownload();
    void applyUpdate();
    void skipVersion();
    void updateManually();
    void cancelAllOperations();
    // The delegate could not start the written installer.
    void reportInstallFailure();

    // State, for owners and tests.
    int32_t state() const { return m_state; }
    double checkInterval() const { return m_checkInterval; }
    bool isAutoCheck() const { return m_isAutoCheck; }
    int32_t newBuild() const { return m_newBuild; }
    ZRef<ZString> applicationName() const { return m_applicationName; }
    ZRef<ZString> downloadPath() const;
    ZRef<ZString> releaseNotes() const;
    // The query parameters the feed request carries ("a", "si", "k", "f").
    ZRef<ZDictionary> queryParameters() const;

    // MDownloadQueueDelegate.
    void downloadQueueDidReceiveData(ZDownloadQueue* queue, ZDownloadQueueItem* item) override;
    void downloadQueueDidFinish(ZDownloadQueue* queue, ZDownloadQueueItem* item) override;
    void downloadQueueDidFail(ZDownloadQueue* queue, ZDownloadQueueItem* item, ZResult code) override;

    // Pieces of the feed's decoding, public for the fuzz target and tests.
    // The whole text as an optionally signed decimal 32-bit number, white
    // space around it allowed; 0 for any other text (overflow included).
    static int32_t integerValue(const ZString* text);
    // The bytes of a base64 signature text: alphabet characters in groups of
    // four, every other byte skipped, a CR or LF starting a new group; each
    // byte is kept as soon as its characters are complete.
    static std::vector<uint8_t> decodeSignature(const std::string& text);
    // The first item of the first channel that has one, as a dictionary of
    // child element name -> text, "enclosure" -> its attribute dictionary.
    // kZOK, or 2001 (not XML) / 2002 (no item).
    static int32_t itemOfFeed(ZData* feed, ZRef<ZDictionary>& item);
    // True when the signature text (base64 of a DER DSA signature over the
    // SHA-1 digest of the data's SHA-1 digest) verifies with the PEM key.
    static bool verifySignature(const ZData* data, const ZString* signature, const char* publicKeyPEM);
    // The file name the installer gets: the URL's last path component when it
    // is a plain name, else a fixed one.
    static std::string installerFileName(const ZString* url);
    // Writes the data as a new file named after the URL (installerFileName)
    // inside a new folder (mode 0700) in the base folder ("." when empty);
    // no existing file is opened and no link followed. kZOK with the file's
    // path, else a failure (a partial file is removed).
    static ZResult writeInstallerFile(std::string base, const ZString* url, const ZData* data, std::string& path);
    // The one key installers are signed with (PEM), as publicKeyPEM answers
    // it unless a test replaces it.
    static const char* builtInPublicKeyPEM();

protected:
    ZUpdater();
    ~ZUpdater() override;
    // The public key that proves installers (PEM); only tests replace it.
    virtual const char* publicKeyPEM() const;

private:
    void scheduleFirstCheck();
    void scheduleNextCheck();
    void firstCheckTimerFired();
    void checkTimerFired();
    void stopTimer();
    void appcastFetched(ZDictionary* item);
    void appcastFetchFailed(int32_t code);
    void releaseNotesFetched(ZData* data);
    void installerFetched(ZData* data);
    void reportError(int32_t code);
    void stateMismatch();
    // Writes the installer into a new private folder; kZOK or a failure.
    ZResult writeInstaller(const ZData* data);
    ZRef<ZString> versionText(const ZString* version, int32_t build) const;

    double m_firstCheckDelay = 30.0;
    double m_checkInterval = 86400.0;
    ZRef<ZObject> m_checkTimer;  // from m_clock, or null
    bool m_isAutoCheck = false;
    bool m_isSilent = false;
    bool m_hasCheckedSinceScheduling = false;
    int32_t m_state = kIdle;
    ZRef<ZDownloadQueue> m_queue;
    ZRef<ZDownloadQueueItem> m_feedItem;
    int32_t m_newBuild = 0;
    ZRef<ZString> m_newVersionText;
    ZRef<ZDownloadQueueItem> m_releaseNotesItem;
    ZRef<ZString> m_releaseNotesLink;
    ZRef<ZString> m_releaseNotes;
    ZRef<ZDownloadQueueItem> m_updateItem;
    ZRef<ZString> m_updateURL;
    int32_t m_updateLength = 0;
    ZRef<ZString> m_updateSignature;
    ZRef<ZString> m_downloadPath;
    bool m_attachToMainWindow = true;
    bool m_autoApply = false;
    bool m_notifyOnly = false;
    double m_lastProgressTime = 0;
    ZRef<ZUpdaterUIController> m_uiController;  // the dialog, or null
    ZRef<ZString> m_applicationName;
    ZRef<ZString> m_appcastURL;
    ZRef<ZString> m_manualDownloadURL;
    int32_t m_applicationBuild = 1;
    ZRef<ZString> m_applicationVersion;
    ZRef<ZString> m_uidOverride;
    ZRef<ZMutableDictionary> m_queryParameters;
    ZRef<ZString> m_temporaryFolder;
    std::vector<Delegate> m_delegates;
    ZRef<TLChatClock> m_clock;
};
