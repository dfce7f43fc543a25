// ZUpdaterUIController: what the updater shows the user. The agent's update
// dialog implements it and registers itself as the implementation of this
// interface; the service has none, and its updater then works without one.
//
// Called by the updater on the main (GUI) thread only.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZString;

class ZUpdaterUIController : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // Brings the dialog up after a state change.
    virtual void show() = 0;
    // The feed changed: whatever is shown no longer applies.
    virtual void close() = 0;
    // An updater error (2000-2007); manual: a manual download page exists.
    virtual void showError(int32_t code, bool canUpdateManually) = 0;
    virtual void showChecking() = 0;
    // The feed's newest build is not newer; the text is "version (build)".
    virtual void showUpToDate(const ZString* version) = 0;
    virtual void showDownloading() = 0;
    // Bytes received and expected (expected is UINT64_MAX when unknown).
    virtual void setDownloadProgress(uint64_t received, uint64_t expected) = 0;
    // The installer is verified and written.
    virtual void showReadyToInstall(bool autoApply) = 0;
    // A newer build is offered; hasURL: the feed named an installer.
    virtual void showUpdateFound(const ZString* newVersion, const ZString* currentVersion, bool hasURL) = 0;
    // A newer build is only announced.
    virtual void showUpdateAvailable(const ZString* newVersion, const ZString* currentVersion) = 0;
    // Release notes as HTML, or null.
    virtual void setReleaseNotes(const ZString* html) = 0;
    virtual void openManualDownload(const ZString* url) = 0;
    // Remembers the build the user skipped.
    virtual void setSkippedVersion(int32_t build) = 0;
    // The build the user skipped (0 when none).
    virtual int32_t skippedVersion() = 0;
    virtual void setAttachToMainWindow(bool attach) = 0;

protected:
    ~ZUpdaterUIController() override = default;
};
