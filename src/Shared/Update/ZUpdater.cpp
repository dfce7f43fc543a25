#include "Shared/Update/ZUpdater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <cerrno>
#include <climits>
#include <cmath>

#include "Shared/Chat/TLChatClock.h"
#include "Shared/Update/ZUpdaterUIController.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Device/ZDeviceInfo.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/System/ZSystemDirectories.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborFoundation/XML/ZXMLDocument.h"
#include "ArborFoundation/XML/ZXMLElement.h"
#include "ArborFoundation/XML/ZXMLParser.h"
#include "ArborModules/HTTPProto/ZDownloadQueue.h"
#include "ArborModules/HTTPProto/ZDownloadQueueItem.h"

Z_DEFINE_CLASS_NAME(ZUpdater);
Z_REGISTER_CLASS(ZUpdater, &ZUpdater::create);

namespace {

constexpr const char* kLogTag = "ZUpdater";
constexpr double kMinimumCheckInterval = 30.0;
constexpr double kProgressInterval = 0.5;
// The name an installer gets when its URL does not end in a plain name.
constexpr const char* kDefaultInstallerName = "installer";

// The one key installers are signed with: DSA, p 2048 bits, q 160 bits.
constexpr const char kBuiltInPublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIDOjCCAi0GByqGSM44BAEwggIgAoIBAQCBJ1Z3dmFVALRgHkM8jzu5uQcX5mct\n"
    "TfJIXAhpVJCNrUl2qZXXLKtyspvqgedCuRw8lDYAoXXGTR5IGXfP0/b7gmmx5sS1\n"
    "oL3RTX5jT3IOYm1pHSMBZUShh+4T40tykHnqQmR3Kn35flnG/uHuO3Kzh0sksQPl\n"
    "OdMFqvy1PY55DdnR63X6+fmiL5naGZZbtRpqTeJOXzFo/Botrsn9EKGdzAoXLxeV\n"
    "MWtZMtqFYtubeB7ckh9HuvwQiD0WYEf/JCI5vrS4LD43YFgfUfDc/J0EUM8KfEEu\n"
    "g3ntISMlcUXPo496CymtZKSu7v9GRGTmQAAjY3FtqporC43t6Dp0Y2ObAhUA/sSD\n"
    "X4/z251ABXEkZJWzobVPxaECggEAFSWJNJz0c7WEgDrI8Gq0H9fJ2LNUrLqHAQPi\n"
    "wrM1aXyfBqtSSO482Rw8funpkFDMg2N40s813yTlznGWmi66x/UNu21VNHWjqjU8\n"
    "A6ujhEjXVsl9rY9rPHoWMo6G5Bbyx0M5Az7XP8LkzW2p+lT66JnO/8DKp94VR4di\n"
    "SVgzrllv8TX0NhkNXM8qq224c6TbDfyWV2pBKSJLR0K/JiijpXDFYcSdBUPrUnIu\n"
    "e80yjsEr4tl191pJ4BUFr6OnQOrLNB15R4IZx79tbrk165+r09QfkRQpuoT0ciE8\n"
    "xUAHzZg8yd+GsqJCgdqm5Ouk+7YBf5hpHwfuIdcNK9AiZdllrAOCAQUAAoIBAA5m\n"
    "dQqqfnp3hRzcKNmyf070I0ZtDOsM4AVLKOwCIckk47tXUEdvcg67IIDSHrui2JKd\n"
    "xYKFBwC/CZ2b1K5ij187GSRCLz4ZXQgm1bGPEx8FIdqjK6dVNI7Dbc+WUcfz2hi7\n"
    "H/KaKOwdD1k3nlYj6Wkhihe32mKj4SQUK5iUEASkz4n7aMxFx4fStyZKR7RbICd4\n"
    "P5Oq9vFtowMR8diX5t/cajhsBcm+GIedhWqkc2SMhDAu1OPuxioJh8Wetwc0HcnV\n"
    "jCYfBpr2qC+7RoIWNQjut7wB5ctGuXyioVGCp2fbItnToGt2X+K3E62m6sNswO0p\n"
    "08CIknbv3ywLEBm06QI=\n"
    "-----END PUBLIC KEY-----";

ZRef<ZString> key(const char* literal) { return ZString::constant(literal); }

const char* textOf(const ZString* text) {
    const char* utf8 = text ? text->UTF8String() : nullptr;
    return utf8 ? utf8 : "(null)";
}

bool sameText(const ZString* a, const ZString* b) {
    if (!a || !b)
        return a == b;
    return a->isEqual(b);
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The six-bit value of a base64 alphabet byte, -1 for any other byte.
int sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct DigestContextFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

ZUpdater::ZUpdater()
    : m_queue(ZDownloadQueue::init()),
      m_applicationVersion(key("1.0.0")),
      m_queryParameters(ZMutableDictionary::dictionary()),
      m_clock(TLChatClock::create()) {
    ZLog(kLogTag, this, kZLogDebug, "constructor.");
    ZRef<ZObject> controller = ZClassFactory::shared()->sharedInstance(true, ZUpdaterUIController::kClassName);
    m_uiController = ZRef<ZUpdaterUIController>(ZConformsTo<ZUpdaterUIController>(controller));
}

ZUpdater::~ZUpdater() {
    stopTimer();
    if (m_queue)
        m_queue->cancelAll();
}

ZRef<ZObject> ZUpdater::create() { return ZRef<ZObject>(new ZUpdater); }

ZRef<ZUpdater> ZUpdater::sharedUpdater() { return ZSharedInstance<ZUpdater>(); }

void* ZUpdater::conformsTo(ZClassName name) {
    return ZConformsToChain<ZUpdater, ZObject, MDownloadQueueDelegate>(this, name);
}

const char* ZUpdater::builtInPublicKeyPEM() { return kBuiltInPublicKey; }

const char* ZUpdater::publicKeyPEM() const { return builtInPublicKeyPEM(); }

// Configuration.

void ZUpdater::setCheckInterval(double seconds) {
    m_checkInterval = seconds > kMinimumCheckInterval ? seconds : kMinimumCheckInterval;
}

void ZUpdater::setAutoCheck(bool isOn) {
    if (isOn == m_isAutoCheck)
        return;
    ZLog(kLogTag, this, kZLogDebug, "setting autoCheck to %d.", isOn ? 1 : 0);
    m_isAutoCheck = isOn;
    if (isOn) {
        scheduleFirstCheck();
        return;
    }
    cancelAllOperations();
    if (m_checkTimer) {
        ZLog(kLogTag, this, kZLogDebug, "stopping check timer.");
        stopTimer();
    }
}

void ZUpdater::setAppcastURL(const ZString* url) {
    if (sameText(url, m_appcastURL.get()))
        return;
    ZLog(kLogTag, this, kZLogDebug, "changing appcast URL to [%s].", textOf(url));
    m_appcastURL = url ? ZRef<ZString>(const_cast<ZString*>(url)) : nullptr;
    cancelAllOperations();
    if (m_uiController)
        m_uiController->close();
    if (m_isAutoCheck)
        scheduleFirstCheck();
}

void ZUpdater::setManualDownloadURL(const ZString* url) { m_manualDownloadURL = ZRef<ZString>(const_cast<ZString*>(url)); }

void ZUpdater::setApplicationName(const ZString* name) { m_applicationName = ZRef<ZString>(const_cast<ZString*>(name)); }

void ZUpdater::setUID(const ZString* uid) { m_uidOverride = ZRef<ZString>(const_cast<ZString*>(uid)); }

void ZUpdater::setApplicationVersion(const ZString* bundleIdentifier, const ZString* version, int32_t build) {
    m_applicationBuild = build;
    m_applicationVersion = version ? ZRef<ZString>(const_cast<ZString*>(version)) : key("1.0.0");
    ZRef<ZString> value = ZString::stringWithFormat("%s:%s:%d", textOf(bundleIdentifier), textOf(version), build);
    (void)m_queryParameters->setObjectForKey(value.get(), key("a").get());  // memory short: the parameter is left out
}

void ZUpdater::setUIOption(bool attachToMainWindow) {
    m_attachToMainWindow = attachToMainWindow;
    if (m_uiController)
        m_uiController->setAttachToMainWindow(attachToMainWindow);
}

void ZUpdater::setKeyParameter(const ZString* value) {
    (void)m_queryParameters->setOrRemoveObjectForKey(const_cast<ZString*>(value), key("k").get());  // as above
}

void ZUpdater::setSystemInfoParameter(const ZString* value) {
    (void)m_queryParameters->setOrRemoveObjectForKey(const_cast<ZString*>(value), key("si").get());  // as above
}

void ZUpdater::setDarkAppearance(bool isDark) {
    if (isDark)
        (void)m_queryParameters->setObjectForKey(key("dark").get(), key("f").get());  // as above
    else
        m_queryParameters->removeObjectForKey(key("f").get());
}

void ZUpdater::setTemporaryFolderPath(const ZString* path) {
    ZLog(kLogTag, this, kZLogDebug, "changing temporary folder path to [%s].", textOf(path));
    m_temporaryFolder = ZRef<ZString>(const_cast<ZString*>(path));
}

void ZUpdater::addDelegate(Delegate delegate) { m_delegates.push_back(std::move(delegate)); }

void ZUpdater::removeAllDelegates() { m_delegates.clear(); }

void ZUpdater::setUIController(ZUpdaterUIController* controller) {
    m_uiController = ZRef<ZUpdaterUIController>(controller);
}

void ZUpdater::setClock(TLChatClock* clock) {
    stopTimer();
    m_clock = ZRef<TLChatClock>(clock);
}

ZRef<ZString> ZUpdater::downloadPath() const { return m_downloadPath; }

ZRef<ZString> ZUpdater::releaseNotes() const { return m_releaseNotes; }

ZRef<ZDictionary> ZUpdater::queryParameters() const { return ZRef<ZDictionary>(m_queryParameters.get()); }

// Scheduling.

void ZUpdater::stopTimer() {
    if (m_checkTimer && m_clock)
        m_clock->cancelTimer(m_checkTimer.get());
    m_checkTimer = nullptr;
}

void ZUpdater::scheduleFirstCheck() {
    ZLog(kLogTag, this, kZLogDebug, "scheduling first check in %d seconds.", static_cast<int>(m_firstCheckDelay));
    stopTimer();
    m_hasCheckedSinceScheduling = false;
    if (m_clock)
        m_checkTimer =
            m_clock->startTimer(m_firstCheckDelay, ZSelector::createWithMethod(this, &ZUpdater::firstCheckTimerFired));
}

void ZUpdater::scheduleNextCheck() {
    ZLog(kLogTag, this, kZLogDebug, "scheduling next check in %d seconds.", static_cast<int>(m_checkInterval));
    stopTimer();
    if (m_clock)
        m_checkTimer = m_clock->startTimer(m_checkInterval, ZSelector::createWithMethod(this, &ZUpdater::checkTimerFired));
}

void ZUpdater::firstCheckTimerFired() {
    ZLog(kLogTag, this, kZLogDebug, "first check timer fired.");
    m_checkTimer = nullptr;
    scheduleNextCheck();
    if (!m_hasCheckedSinceScheduling)
        checkForUpdates(/*isSilent=*/true);
}

void ZUpdater::checkTimerFired() {
    ZLog(kLogTag, this, kZLogDebug, "check timer fired.");
    m_checkTimer = nullptr;
    scheduleNextCheck();
    checkForUpdates(/*isSilent=*/true);
}

// Operations.

void ZUpdater::checkForUpdates(bool isSilent) {
    ZLog(kLogTag, this, kZLogDebug, "checking for updates, silent: %d.", isSilent ? 1 : 0);
    m_hasCheckedSinceScheduling = true;
    if (m_state != kIdle) {
        ZLog(kLogTag, this, kZLogDebug, "already checking, state %d, silent %d.", m_state, m_isSilent ? 1 : 0);
        if (!m_isSilent && m_uiController)
            m_uiController->show();
        return;
    }
    m_isSilent = isSilent;
    if (!isSilent && m_uiController)
        m_uiController->showChecking();

    ZRef<ZString> uid = m_uidOverride;
    if (!uid) {
        if (ZRef<ZDeviceInfo> device = ZDeviceInfo::sharedInstance())
            uid = device->deviceUID();
    }
    if (!uid)
        uid = key("unknown");
    const double now = m_clock ? m_clock->now() : 0;
    const unsigned timestamp = now > 0 && now < 4294967295.0 ? static_cast<unsigned>(now) : 0u;
    ZRef<ZMutableDictionary> parameters = ZMutableDictionary::dictionaryWithDictionary(m_queryParameters.get());
    ZRef<ZString> stamp = ZString::stringWithFormat("%u", timestamp);
    if (!parameters || parameters->setObjectForKey(uid.get(), key("uid").get()).failed() ||
        parameters->setObjectForKey(stamp.get(), key("ts").get()).failed()) {
        reportError(kZUpdaterErrorFeedDownload);
        return;
    }
    ZRef<ZString> query = ZURL::queryStringWithDictionary(parameters.get());
    ZRef<ZString> url = ZString::stringWithFormat("%s?%s", textOf(m_appcastURL.get()), textOf(query.get()));

    m_state = kFetchingFeed;
    ZLog(kLogTag, this, kZLogDebug, "queueing for download: %s.", textOf(url.get()));
    m_feedItem = ZDownloadQueueItem::init(url.get(), nullptr);
    if (!m_feedItem) {
        appcastFetchFailed(kZUpdaterErrorFeedDownload);
        return;
    }
    m_queue->addItem(m_feedItem.get(), this);
}

void ZUpdater::proceedWithUpdateDownload() {
    ZLog(kLogTag, this, kZLogDebug, "proceeding with update download.");
    if (m_state != kFetchingFeed && m_state != kOffered) {
        stateMismatch();
        return;
    }
    ZLog(kLogTag, this, kZLogDebug, "update enclosure retrieved, downloading update: %s.", textOf(m_updateURL.get()));
    m_state = kDownloading;
    m_downloadPath = nullptr;
    if (m_uiController)
        m_uiController->showDownloading();
    m_updateItem = ZDownloadQueueItem::init(m_updateURL.get(), nullptr);
    if (!m_updateItem) {
        reportError(kZUpdaterErrorInstallerDownload);
        return;
    }
    m_queue->addItem(m_updateItem.get(), this);
}

void ZUpdater::applyUpdate() {
    ZLog(kLogTag, this, kZLogDebug, "proceeding with update apply.");
    cancelAllOperations();
    ZRef<ZString> path = m_downloadPath;
    // A delegate may change the list (it may go away itself): call a copy.
    const std::vector<Delegate> delegates = m_delegates;
    for (const Delegate& delegate : delegates)
        delegate(path.get());
}

void ZUpdater::skipVersion() {
    ZLog(kLogTag, this, kZLogDebug, "skipping new version: %d.", m_newBuild);
    if (m_state == kOffered) {
        if (m_uiController)
            m_uiController->setSkippedVersion(m_newBuild);
    } else {
        ZLog(kLogTag, this, kZLogDebug, "state mismatch (%d).", m_state);
    }
    m_state = kIdle;
}

void ZUpdater::updateManually() {
    const bool canUpdateManually = m_manualDownloadURL != nullptr;
    ZLog(kLogTag, this, kZLogDebug, "updating manually, can update manually %d.", canUpdateManually ? 1 : 0);
    if (canUpdateManually && m_uiController)
        m_uiController->openManualDownload(m_manualDownloadURL.get());
}

void ZUpdater::cancelAllOperations() {
    ZLog(kLogTag, this, kZLogDebug, "canceled all operations.");
    m_queue->cancelAll();
    m_feedItem = nullptr;
    m_releaseNotesItem = nullptr;
    m_updateItem = nullptr;
    m_state = kIdle;
}

void ZUpdater::reportInstallFailure() { reportError(kZUpdaterErrorInstallerStart); }

// Download callbacks.

void ZUpdater::downloadQueueDidReceiveData(ZDownloadQueue*, ZDownloadQueueItem* item) {
    if (!item || item != m_updateItem.get())
        return;
    if (m_state != kDownloading) {
        stateMismatch();
        return;
    }
    const double now = m_clock ? m_clock->now() : 0;
    if (now - m_lastProgressTime > kProgressInterval) {
        m_lastProgressTime = now;
        const int64_t expected = item->contentLength();
        if (m_uiController)
            m_uiController->setDownloadProgress(item->received(),
                                                expected < 0 ? UINT64_MAX : static_cast<uint64_t>(expected));
    }
}

void ZUpdater::downloadQueueDidFinish(ZDownloadQueue*, ZDownloadQueueItem* item) {
    if (!item)
        return;
    ZRef<ZDownloadQueueItem> held(item);  // the handlers below drop our references
    if (item == m_feedItem.get()) {
        m_feedItem = nullptr;
        ZRef<ZDictionary> entry;
        const int32_t code = itemOfFeed(item->data().get(), entry);
        if (code != 0)
            appcastFetchFailed(code);
        else
            appcastFetched(entry.get());
    } else if (item == m_releaseNotesItem.get()) {
        m_releaseNotesItem = nullptr;
        releaseNotesFetched(item->data().get());
    } else if (item == m_updateItem.get()) {
        m_updateItem = nullptr;
        installerFetched(item->data().get());
    }
}

void ZUpdater::downloadQueueDidFail(ZDownloadQueue*, ZDownloadQueueItem* item, ZResult code) {
    if (!item)
        return;
    ZRef<ZDownloadQueueItem> held(item);
    if (item == m_feedItem.get()) {
        ZLog(kLogTag, this, kZLogDebug, "feed download failed: %d.", code.code());
        m_feedItem = nullptr;
        appcastFetchFailed(kZUpdaterErrorFeedDownload);
    } else if (item == m_releaseNotesItem.get()) {
        m_releaseNotesItem = nullptr;
        m_releaseNotes = key("Release notes download failed.");
        if (m_uiController)
            m_uiController->setReleaseNotes(m_releaseNotes.get());
    } else if (item == m_updateItem.get()) {
        ZLog(kLogTag, this, kZLogDebug, "installer download failed: %d.", code.code());
        m_updateItem = nullptr;
        if (m_state == kDownloading)
            reportError(kZUpdaterErrorInstallerDownload);
        else
            stateMismatch();
    }
}

// Feed evaluation.

void ZUpdater::appcastFetched(ZDictionary* item) {
    ZLog(kLogTag, this, kZLogDebug, "appcast fetched.");
    if (m_state != kFetchingFeed) {
        stateMismatch();
        return;
    }
    ZRef<ZDictionary> enclosure = item ? item->objectForKeyOfClass<ZDictionary>(key("enclosure").get()) : nullptr;
    ZRef<ZString> buildText =
        enclosure ? enclosure->objectForKeyOfClass<ZString>(key("sparkle:version").get()) : nullptr;
    ZRef<ZString> shortVersion =
        enclosure ? enclosure->objectForKeyOfClass<ZString>(key("sparkle:shortVersionString").get()) : nullptr;
    if (!buildText || !shortVersion) {
        reportError(kZUpdaterErrorItemIncomplete);
        return;
    }
    m_newBuild = integerValue(buildText.get());
    m_newVersionText = versionText(shortVersion.get(), m_newBuild);
    ZLog(kLogTag, this, kZLogDebug, "update build number: %d.", m_newBuild);
    if (m_newBuild <= m_applicationBuild) {
        if (!m_isSilent && m_uiController)
            m_uiController->showUpToDate(m_newVersionText.get());
        m_state = kIdle;
        return;
    }
    m_updateURL = enclosure->objectForKeyOfClass<ZString>(key("url").get());
    ZRef<ZString> lengthText = enclosure->objectForKeyOfClass<ZString>(key("length").get());
    m_updateLength = lengthText ? integerValue(lengthText.get()) : 0;
    m_updateSignature = enclosure->objectForKeyOfClass<ZString>(key("sparkle:dsaSignature").get());
    if (!m_updateURL || m_updateLength == 0 || !m_updateSignature) {
        reportError(kZUpdaterErrorItemIncomplete);
        return;
    }
    ZLog(kLogTag, this, kZLogDebug, "update url: %s.", textOf(m_updateURL.get()));
    ZLog(kLogTag, this, kZLogDebug, "update length: %d.", m_updateLength);
    ZLog(kLogTag, this, kZLogDebug, "update signature: %s.", textOf(m_updateSignature.get()));
    if (m_isSilent && m_uiController && m_uiController->skippedVersion() == m_newBuild) {
        ZLog(kLogTag, this, kZLogDebug, "skipped version.");
        m_state = kIdle;
        return;
    }
    ZLog(kLogTag, this, kZLogDebug, "new update available!");
    ZRef<ZString> current = versionText(m_applicationVersion.get(), m_applicationBuild);
    if (m_notifyOnly) {
        m_state = kIdle;
        if (m_uiController) {
            m_uiController->showUpdateAvailable(m_newVersionText.get(), current.get());
            m_uiController->show();
        }
        return;
    }
    m_state = kOffered;
    if (m_autoApply) {
        proceedWithUpdateDownload();
        return;
    }
    if (m_uiController) {
        m_uiController->showUpdateFound(m_newVersionText.get(), current.get(), m_updateURL->length() > 0);
        m_uiController->show();
    }
    m_releaseNotesLink = item->objectForKeyOfClass<ZString>(key("sparkle:releaseNotesLink").get());
    if (m_releaseNotesLink) {
        ZLog(kLogTag, this, kZLogDebug, "update changelog: %s.", textOf(m_releaseNotesLink.get()));
        m_releaseNotesItem = ZDownloadQueueItem::init(m_releaseNotesLink.get(), nullptr);
        if (m_releaseNotesItem)
            m_queue->addItem(m_releaseNotesItem.get(), this);
    } else {
        m_releaseNotes = key("No release notes available.");
        if (m_uiController)
            m_uiController->setReleaseNotes(m_releaseNotes.get());
    }
}

void ZUpdater::appcastFetchFailed(int32_t code) {
    ZLog(kLogTag, this, kZLogDebug, "appcast fetch failed.");
    if (m_state != kFetchingFeed) {
        stateMismatch();
        return;
    }
    if (m_isSilent)
        m_state = kIdle;
    else
        reportError(code);
}

void ZUpdater::releaseNotesFetched(ZData* data) {
    m_releaseNotes = data ? ZString::stringWithData(data, kZStringEncodingUTF8) : nullptr;
    if (m_uiController)
        m_uiController->setReleaseNotes(m_releaseNotes.get());
}

void ZUpdater::installerFetched(ZData* data) {
    if (m_state != kDownloading) {
        stateMismatch();
        return;
    }
    const size_t size = data ? data->length() : 0;
    ZLog(kLogTag, this, kZLogDebug, "downloaded %llu bytes.", static_cast<unsigned long long>(size));
    if (m_uiController) {
        m_uiController->setDownloadProgress(size, size);
        m_uiController->show();
    }
    const bool isValid = verifySignature(data, m_updateSignature.get(), publicKeyPEM());
    ZLog(kLogTag, this, kZLogDebug, "data valid: %d.", isValid ? 1 : 0);
    if (!isValid) {
        reportError(kZUpdaterErrorSignature);
        return;
    }
    if (writeInstaller(data).failed()) {
        reportError(kZUpdaterErrorInstallerWrite);
        return;
    }
    ZLog(kLogTag, this, kZLogDebug, "written successfully.");
    m_state = kWritten;
    if (m_uiController)
        m_uiController->showReadyToInstall(m_autoApply);
    else
        applyUpdate();
}

void ZUpdater::reportError(int32_t code) {
    ZLog(kLogTag, this, kZLogWarn, "updater error: %d.", code);
    m_state = kIdle;
    if (m_uiController) {
        m_uiController->showError(code, m_manualDownloadURL != nullptr);
        m_uiController->show();
    }
}

void ZUpdater::stateMismatch() {
    ZLog(kLogTag, this, kZLogDebug, "state mismatch (%d).", m_state);
    m_state = kIdle;
}

ZRef<ZString> ZUpdater::versionText(const ZString* version, int32_t build) const {
    return ZString::stringWithFormat("%s (%d)", textOf(version), build);
}

// Writing: a new folder only this user may enter, and in it a new file
// (never an existing one, never through a link).
ZResult ZUpdater::writeInstaller(const ZData* data) {
    std::string base = ZStringToUTF8(m_temporaryFolder.get());
    if (base.empty() && m_applicationName) {
        if (ZRef<ZSystemDirectories> directories = ZSystemDirectories::create())
            base = ZStringToUTF8(directories->applicationDataDirectory(m_applicationName.get()).get());
    }
    std::string path;
    ZResult written = writeInstallerFile(base, m_updateURL.get(), data, path);
    if (written.failed())
        return written;
    m_downloadPath = ZString::stringWithUTF8String(path.c_str());
    return m_downloadPath ? kZOK : kZErrFail;
}

ZResult ZUpdater::writeInstallerFile(std::string base, const ZString* url, const ZData* data, std::string& path) {
    if (base.empty())
        base = ".";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string folder = base + "/update-XXXXXX";
    if (!mkdtemp(folder.data())) {
        ZLog(kLogTag, nullptr, kZLogWarn, "cannot make a folder in [%s]: %d.", base.c_str(), errno);
        return kZErrFail;
    }
    const std::string file = folder + "/" + installerFileName(url);
    ZLog(kLogTag, nullptr, kZLogDebug, "writing to %s.", file.c_str());
    // The installer must run for its owner; nobody else may touch it.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) {
        ZLog(kLogTag, nullptr, kZLogWarn, "cannot create [%s]: %d.", file.c_str(), errno);
        (void)::rmdir(folder.c_str());  // best effort: the folder is empty
        return kZErrFail;
    }
    const char* bytes = data ? static_cast<const char*>(data->bytes()) : nullptr;
    size_t left = data ? data->length() : 0;
    bool isWritten = true;
    while (left > 0) {
        const ssize_t n = ::write(fd, bytes, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            isWritten = false;
            break;
        }
        bytes += n;
        left -= static_cast<size_t>(n);
    }
    if (::close(fd) != 0)
        isWritten = false;
    if (!isWritten) {
        ZLog(kLogTag, nullptr, kZLogWarn, "cannot write [%s]: %d.", file.c_str(), errno);
        (void)::unlink(file.c_str());  // best effort: a partial installer must not stay
        (void)::rmdir(folder.c_str());
        return kZErrFileIO;
    }
    path = file;
    return kZOK;
}

// Decoding pieces.

int32_t ZUpdater::integerValue(const ZString* text) {
    const std::string s = ZStringToUTF8(text);
    size_t i = 0;
    size_t end = s.size();
    while (i < end && isSpace(s[i]))
        ++i;
    while (end > i && isSpace(s[end - 1]))
        --end;
    bool isNegative = false;
    if (i < end && (s[i] == '+' || s[i] == '-')) {
        isNegative = s[i] == '-';
        ++i;
    }
    if (i == end)
        return 0;  // no digits
    int64_t value = 0;
    for (; i < end; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return 0;
        value = value * 10 + (s[i] - '0');
        // Past the 32-bit range (checked every digit, so value stays small).
        if (value > static_cast<int64_t>(INT32_MAX) + 1)
            return 0;
    }
    if (isNegative)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        return 0;
    return static_cast<int32_t>(value);
}

std::vector<uint8_t> ZUpdater::decodeSignature(const std::string& text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 3);
    int position = 0;  // within the group of four
    int previous = 0;  // the last sextet of the group
    for (unsigned char c : text) {
        if (c == '\r' || c == '\n') {
            position = 0;
            continue;
        }
        const int v = sextet(c);
        if (v < 0)
            continue;
        switch (position) {
        case 1:
            out.push_back(static_cast<uint8_t>((previous << 2) | (v >> 4)));
            break;
        case 2:
            out.push_back(static_cast<uint8_t>(((previous & 0x0F) << 4) | (v >> 2)));
            break;
        case 3:
            out.push_back(static_cast<uint8_t>(((previous & 0x03) << 6) | v));
            break;
        default:
            break;
        }
        previous = v;
        position = (position + 1) & 3;
    }
    return out;
}

int32_t ZUpdater::itemOfFeed(ZData* feed, ZRef<ZDictionary>& item) {
    ZRef<ZXMLParser> parser = ZXMLParser::initWithData(feed);
    if (!parser || parser->parse().failed())
        return kZUpdaterErrorFeedNotXML;
    ZRef<ZXMLDocument> root = parser->rootElement();
    ZRef<ZMutableArray> channels = root ? root->children() : nullptr;
    ZRef<ZXMLElement> found;
    const uint64_t channelCount = channels ? channels->count() : 0;
    for (uint64_t i = 0; i < channelCount && !found; ++i) {
        ZXMLElement* channel = ZConformsTo<ZXMLElement>(channels->objectAtIndexUnretained(i));
        if (!channel || !sameText(channel->name().get(), key("channel").get()))
            continue;
        ZRef<ZMutableArray> children = channel->children();
        const uint64_t childCount = children ? children->count() : 0;
        for (uint64_t j = 0; j < childCount; ++j) {
            ZXMLElement* child = ZConformsTo<ZXMLElement>(children->objectAtIndexUnretained(j));
            if (child && sameText(child->name().get(), key("item").get())) {
                found = ZRef<ZXMLElement>(child);
                break;
            }
        }
    }
    if (!found)
        return kZUpdaterErrorNoItem;
    ZRef<ZMutableDictionary> entry = ZMutableDictionary::dictionary();
    ZRef<ZMutableArray> fields = found->children();
    const uint64_t fieldCount = fields ? fields->count() : 0;
    for (uint64_t i = 0; i < fieldCount; ++i) {
        ZXMLElement* field = ZConformsTo<ZXMLElement>(fields->objectAtIndexUnretained(i));
        if (!field || !field->name())
            continue;
        ZRef<ZString> name = field->name();
        // Memory short: the field is left out, and the item found incomplete.
        if (sameText(name.get(), key("enclosure").get()))
            (void)entry->setObjectForKey(field->attributes().get(), name.get());
        else if (ZRef<ZString> text = field->text())
            (void)entry->setObjectForKey(text.get(), name.get());
    }
    item = ZRef<ZDictionary>(entry.get());
    return 0;
}

bool ZUpdater::verifySignature(const ZData* data, const ZString* signature, const char* publicKeyPEM) {
    const std::string signatureText = ZStringToUTF8(signature);
    if (signatureText.empty() || !publicKeyPEM || !*publicKeyPEM)
        return false;
    BIO* bio = BIO_new_mem_buf(publicKeyPEM, -1);
    if (!bio)
        return false;
    std::unique_ptr<EVP_PKEY, KeyFree> publicKey(PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    if (!publicKey || EVP_PKEY_get_base_id(publicKey.get()) != EVP_PKEY_DSA)
        return false;
    const std::vector<uint8_t> der = decodeSignature(signatureText);
    if (der.empty())
        return false;
    unsigned char digest[SHA_DIGEST_LENGTH];
    const void* bytes = data ? data->bytes() : nullptr;
    const size_t length = data ? data->length() : 0;
    static const unsigned char kNothing = 0;
    if (!SHA1(static_cast<const unsigned char*>(bytes ? bytes : &kNothing), length, digest))
        return false;
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context ||
        EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha1(), nullptr, publicKey.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), der.data(), der.size(), digest, sizeof digest) == 1;
}

std::string ZUpdater::installerFileName(const ZString* url) {
    ZRef<ZURL> parsed = url ? ZURL::URLWithString(url) : nullptr;
    const std::string path = parsed ? ZStringToUTF8(parsed->path().get()) : std::string();
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Plain: letters, digits, "-", "_" and ".", not starting with "." (no
    // hidden file, no "." or ".."), and not too long for a file system.
    bool isPlain = !name.empty() && name.size() <= 128 && name[0] != '.';
    for (char c : name) {
        const bool isAllowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                               c == '-' || c == '_' || c == '.';
        isPlain = isPlain && isAllowed;
    }
    return isPlain ? name : kDefaultInstallerName;
}
