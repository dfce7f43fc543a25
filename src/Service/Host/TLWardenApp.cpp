#include "Service/Host/TLWardenApp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "Shared/App/TLAgentDefaultsAgent.h"
#include "Shared/Update/ZUpdater.h"
#include "ArborFoundation/Device/ZDeviceInfo.h"
#include "Service/Host/ZServiceUpdaterPosix.h"
#include "Shared/Settings/TLAgentPrefs.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLASettingsManager.h"
#include "Shared/Settings/TLWardenDesc.h"
#include "Engine/TLP/Server/VirtualPrinter/TLPrinterDriverSupport.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterManager.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Settings/ZAppSettings.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/System/ZSystemDirectories.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Crash/ZCrashHandler.h"
#include "Platform/Registry/ZFileManagerRegistry.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Service/Host/ZAppSettingsRegistry.h"
#include "Service/RPC/TLAgentRPCServer.h"
#include "Service/Cloud/TLAgent.h"

Z_DEFINE_CLASS_NAME(TLWardenApp);
Z_REGISTER_IMPLEMENTATION(TLWardenApp, ZApp, &TLWardenApp::create, 1);

namespace {

constexpr const char* kLogTag = "TLWardenApp";
// What the updater tells the feed about this program, and its check interval
// when the settings give none.
constexpr const char* kUpdaterIdentifier = "com.quorvel.telvaneagentwin/D";
constexpr double kDefaultCheckInterval = 21600;
// An import file is a few kilobytes of text; more is no settings file.
constexpr off_t kMaximumImportFileSize = 1 << 20;
constexpr int kListenBacklog = 16;

ZRef<ZString> S(const char* text) { return ZString::constant(text); }

bool keyExists(const char* path) {
    bool isKey = false;
    return ZFileManagerRegistry::manager()->fileExistsAtPathWithOption(S(path).get(), false, &isKey) && isKey;
}

ZRef<ZString> portValuePath() {
    return ZString::stringWithFormat("%s/%s", TLWardenApp::kServiceSettingsPath, TLWardenApp::kPortValueName);
}

}  // namespace

ZRef<ZObject> TLWardenApp::create() { return ZRef<ZObject>(new TLWardenApp()); }

TLWardenApp::TLWardenApp() = default;

TLWardenApp::~TLWardenApp() = default;

void* TLWardenApp::conformsTo(ZClassName name) { return ZConformsToChain<TLWardenApp, ZApp>(this, name); }

int32_t TLWardenApp::listenerPort() const {
    ZRef<ZSocketEndpoint> local = m_listener ? m_listener->localEndpoint() : nullptr;
    return local ? local->port() : 0;
}

bool TLWardenApp::migrateLegacySettings(ZAppSettings& store) {
    if (keyExists(kServiceSettingsPath) || !keyExists(kLegacySettingsPath))
        return false;
    if (store.loadFromPath(S(kLegacySettingsPath).get()).failed()) {
        ZLog(kLogTag, this, kZLogDebug, "failed to load x86 settings.");
        return false;
    }
    ZLog(kLogTag, this, kZLogDebug, "imported x86 settings.");
    ZAppSettingsRegistry* registryStore = ZConformsTo<ZAppSettingsRegistry>(&store);
    if (!registryStore || registryStore->openStorage(S(kServiceSettingsPath).get()).failed()) {
        ZLog(kLogTag, this, kZLogDebug, "failed to change settings file path.");
        return true;
    }
    if (store.synchronize().failed()) {
        ZLog(kLogTag, this, kZLogDebug, "failed to sync imported settings.");
        return true;
    }
    if (ZFileManagerRegistry::manager()->removeItemAtPath(S(kLegacySettingsPath).get()).failed())
        ZLog(kLogTag, this, kZLogDebug, "failed to remove x86 settings.");
    return true;
}

bool TLWardenApp::applyImportFile(bool isService, bool& wasPresent) {
    wasPresent = false;
    ZRef<ZSystemDirectories> directories = ZSystemDirectories::create();
    ZRef<ZString> executable = directories ? directories->executablePath() : nullptr;
    ZRef<ZString> folder = executable ? executable->stringByDeletingLastPathComponent() : nullptr;
    ZRef<ZString> path = folder ? folder->stringByAppendingPathComponent(S(kImportFileName).get()) : nullptr;
    if (!path)
        return false;
    const char* native = path->UTF8String();
    int fd;
    do {
        fd = open(native, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ELOOP)
            ZLog(kLogTag, this, kZLogInfo, "Import settings file is a link, ignored");
        return false;
    }
    wasPresent = true;
    // Checked on the open file, so that nothing can be swapped in between.
    struct stat info;
    const uid_t trustedOwner = isService ? 0 : geteuid();
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != trustedOwner ||
        (info.st_mode & 022) != 0 || info.st_size > kMaximumImportFileSize) {
        close(fd);
        ZLog(kLogTag, this, kZLogInfo, "Import settings file ignored: not a file of uid %u that only its owner may write",
             unsigned(trustedOwner));
        wasPresent = false;
        return false;
    }
    std::vector<char> bytes(static_cast<size_t>(info.st_size));
    size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t n = read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        filled += static_cast<size_t>(n);
    }
    close(fd);
    bytes.resize(filled);
    ZRef<ZData> data = ZData::dataWithBytes(bytes.data(), bytes.size());
    ZRef<TLASettingsManager> manager = TLASettingsManager::create();
    ZRef<ZMutableDictionary> imported = data && manager ? manager->importFromData(data.get(), m_defaults.get()) : nullptr;
    bool isApplied = false;
    if (imported) {
        ZLog(kLogTag, this, kZLogInfo, "Import settings found, applying");
        TLAgentPrefs::importACLAndServices(m_defaults.get(), imported.get(), m_settings.get(), m_services);
        isApplied = true;
    } else {
        ZLog(kLogTag, this, kZLogInfo, "Import settings found, bad settings.");
    }
    // Applied or not, the file has done its part.
    if (unlink(native) != 0)
        ZLog(kLogTag, this, kZLogInfo, "Import settings file not deleted: %d", errno);
    return isApplied;
}

void TLWardenApp::loadPrefs() {
    ZLog(kLogTag, this, kZLogDebug, "Loading prefs");
    TLAgentPrefs::load(m_defaults.get(), m_store.get(), m_settings.get());
    ZRef<ZObject> stored = m_store->objectForKey(S(kServicesValueName).get());
    ZRef<ZArray> dictionaries = stored ? TLAgentPrefs::propertyListArray(stored.get()) : nullptr;
    if (dictionaries) {
        m_services = TLWardenDesc::servicesFromDictionaries(dictionaries.get());
        ZLog(kLogTag, this, kZLogInfo, "services loaded from registry %N", static_cast<const ZObject*>(m_services.get()));
    }
}

ZResult TLWardenApp::appDidFinishLaunchWithOptions(ZDictionary* options) {
    if (ZRef<ZDeviceInfo> device = ZDeviceInfo::sharedInstance()) {
        ZRef<ZString> identifier = device->deviceUID();
        ZRef<ZString> summary = device->shortDescription();
        ZCrashHandler::setEmail(identifier.get());
        ZCrashHandler::setHardwareInfo(summary.get());
    }
    m_store = ZAppSettings::sharedSettings();
    if (!m_store) {
        ZLog(kLogTag, this, kZLogWarn, "no settings store");
        return kZErrFail;
    }
    ZRef<ZObject> serviceFlag = options ? options->objectForKey(S(kZAppIsServiceKey).get()) : nullptr;
    ZNumber* flag = ZConformsTo<ZNumber>(serviceFlag.get());
    m_isService = flag && flag->boolValue();
    bool isStoreLoaded = false;
    if (m_isService) {
        ZLog(kLogTag, this, kZLogInfo, "daemon %s (%d) starting as service", kVersion, kBuild);
        m_settingsPath = S(kServiceSettingsPath);
        isStoreLoaded = migrateLegacySettings(*m_store);
    } else {
        ZLog(kLogTag, this, kZLogInfo, "daemon %s (%d) starting as console", kVersion, kBuild);
        m_settingsPath = S(kConsoleSettingsPath);
    }
    if (!isStoreLoaded) {
        ZResult loaded = m_store->loadFromPath(m_settingsPath.get());
        if (loaded.failed())  // the service then runs on the defaults
            ZLog(kLogTag, this, kZLogInfo, "settings not loaded: %d", loaded.code());
    }
    m_settings = TLAgentSettings::create();
    m_defaults = TLAgentDefaultsAgent::create();
    if (!m_settings || !m_defaults)
        return kZErrFail;

    bool isImportPresent = false;
    const bool isImportApplied = applyImportFile(m_isService, isImportPresent);
    // A file that did not parse changes nothing: the stored settings count.
    if (!isImportApplied)
        loadPrefs();

    installPrinterDriver();
    ZRef<ZSocketEndpoint> endpoint = ZSocketEndpoint::endpointWithAddressString(S("127.0.0.1").get(), 0);
    ZRef<ZServerSocket> listener = endpoint ? ZSocket::tcpSocketBoundToEndpoint(endpoint.get(), true) : nullptr;
    if (!listener || listener->listen(kListenBacklog).failed()) {
        ZLog(kLogTag, this, kZLogDebug, "failed to create listening socket %N", static_cast<const ZObject*>(endpoint.get()));
        return kZErrFail;
    }
    m_listener = listener;
    ZRef<ZSocketEndpoint> local = m_listener->localEndpoint();
    ZRef<ZNumber> port = ZNumber::numberWithInt(local ? local->port() : 0);
    m_store->setObjectForKey(port.get(), S(kPortValueName).get());
    ZResult written = m_store->synchronize();
    // Agents of a root service read the port from the public copy.
    if (written.ok() && m_isService)
        written = ZFileManagerRegistry::manager()->setPublicValueAtPath(port.get(), portValuePath().get());
    if (written.failed())
        ZLog(kLogTag, this, kZLogInfo, "failed to write service port to registry");
    ZLog(kLogTag, this, kZLogDebug, "starting local server at %N", static_cast<const ZObject*>(local.get()));

    ZRef<ZString> version = ZString::stringWithFormat("%s.%d/D", kVersion, kBuild);
    ZResult created = TLAgentRPCServer::create(m_listener.get(), S(kProductID).get(), version.get(), m_services.get(),
                                               m_rpcServer);
    if (created.failed()) {
        ZLog(kLogTag, this, kZLogInfo, "the agents' RPC server failed to start: %d", created.code());
        return created;
    }
    m_rpcServer->setProductTag(S(kProductTag).get());
    m_rpcServer->prefsChangedObservers.add(ZSelector::createWithMethod(this, &TLWardenApp::rpcServerPrefsChanged));
    m_rpcServer->failureObservers.add(ZSelector::createWithMethod(this, &TLWardenApp::rpcServerDidFail));
    m_rpcServer->cloudAgent()->sendSettings(m_settings.get());
    if (m_settings->settings()->boolForKey(S(kTLAgentShouldStart).get()))
        m_rpcServer->startAgent();
    if (isImportApplied)
        savePrefs();
    startUpdater();
    return kZOK;
}

void TLWardenApp::installPrinterDriver() {
    if (geteuid() != 0)
        return;  // only root may; the agents' printer channel reports the driver missing
    ZRef<TLVirtualPrinterManager> manager = TLVirtualPrinterManager::sharedManager();
    if (!manager)
        return;
    const int32_t status = manager->driverStatus();
    if (status == TLPrinterDriverSupport::kCurrent)
        return;
    if (status == TLPrinterDriverSupport::kPackageUnusable) {
        ZLog(kLogTag, this, kZLogInfo, "no printer driver package to install");
        return;
    }
    const ZResult installed = manager->installDriver(nullptr);
    if (installed.failed())
        ZLog(kLogTag, this, kZLogInfo, "installing the printer driver failed: %d", installed.code());
    else
        ZLog(kLogTag, this, kZLogInfo, "printer driver installed");
}

void TLWardenApp::rpcServerDidFail(TLAgentRPCServer*, ZResult code) {
    ZLog(kLogTag, this, kZLogInfo, "AgentRPCServer failed completely %d, restart needed.", code.code());
}

void TLWardenApp::rpcServerPrefsChanged(TLAgentRPCServer*, TLAgent*) { savePrefs(); }

void TLWardenApp::savePrefs() {
    ZLog(kLogTag, this, kZLogInfo, "agent service saving prefs");
    if (!m_store)
        return;
    // The cloud agent holds what the agents changed since the launch.
    TLAgent* agent = m_rpcServer ? m_rpcServer->cloudAgent() : nullptr;
    ZRef<TLAgentSettings> settings = agent ? agent->settings() : m_settings;
    const ZArray* services = agent ? agent->services() : m_services.get();
    if (settings) {
        TLAgentPrefs::save(settings.get(), services, m_store.get());
        updateUpdater(settings.get());
    }
}

namespace {

// The feed URL of the settings, or null when they name none.
ZRef<ZString> appcastURLOf(const TLAgentSettings* settings) {
    ZRef<ZString> url = settings->settings()->objectForKeyOfClass<ZString>(S(kTLAgentSettingAppcastURL).get());
    return url && url->length() > 0 ? url : nullptr;
}

// The check interval of the settings; the default when below 1.
double checkIntervalOf(const TLAgentSettings* settings) {
    const int64_t interval = settings->settings()->integerForKey(S(kTLAgentSettingAppcastCheckInterval).get());
    return interval < 1 ? kDefaultCheckInterval : static_cast<double>(interval);
}

bool isAutoUpdatePermitted(const TLAgentSettings* settings) {
    ZRef<ZDictionary> permissions =
        settings->settings()->objectForKeyOfClass<ZDictionary>(S(kTLAgentSettingPermissions).get());
    return permissions && permissions->boolForKey(S(kTLAgentPermissionAutoUpdate).get());
}

}  // namespace

void TLWardenApp::startUpdater() {
    ZRef<ZString> url = m_settings ? appcastURLOf(m_settings.get()) : nullptr;
    if (!url)
        return;
    ZRef<ZUpdater> updater = ZUpdater::sharedUpdater();
    if (!updater)
        return;
    ZLog(kLogTag, this, kZLogDebug, "starting updater with url: [%N].", static_cast<const ZObject*>(url.get()));
    updater->setApplicationName(S("Telvane Agent").get());
    updater->setAppcastURL(url.get());
    updater->setApplicationVersion(S(kUpdaterIdentifier).get(), S(kVersion).get(), kBuild);
    ZRef<ZDeviceInfo> device = ZDeviceInfo::sharedInstance();
    ZRef<ZString> system = device ? device->systemDescription() : nullptr;
    updater->setSystemInfoParameter(system.get());
    updater->setCheckInterval(checkIntervalOf(m_settings.get()));
    updater->setAutoApply(true);
    ZRef<ZSystemDirectories> directories = ZSystemDirectories::create();
    updater->setTemporaryFolderPath(directories ? directories->temporaryDirectory().get() : nullptr);
    // The updater is the process's; this object outlives its use (it is
    // forgotten again at termination).
    updater->removeAllDelegates();
    updater->addDelegate([this](const ZString* path) { updateFetched(path); });
    updater->setAutoCheck(isAutoUpdatePermitted(m_settings.get()));
    m_hasUpdater = true;
}

void TLWardenApp::updateUpdater(const TLAgentSettings* settings) {
    ZRef<ZUpdater> updater = ZUpdater::sharedUpdater();
    if (!updater)
        return;
    ZRef<ZString> url = appcastURLOf(settings);
    if (!url) {
        updater->setAutoCheck(false);
        return;
    }
    if (!m_hasUpdater) {
        // The first feed named after the launch: the updater still needs
        // its setup (without it, installers would reach no runner).
        ZRef<TLAgentSettings> held(const_cast<TLAgentSettings*>(settings));
        std::swap(held, m_settings);
        startUpdater();
        std::swap(held, m_settings);
        return;
    }
    updater->setAutoCheck(isAutoUpdatePermitted(settings));
    updater->setCheckInterval(checkIntervalOf(settings));
    updater->setAppcastURL(url.get());
}

void TLWardenApp::updateFetched(const ZString* installerPath) {
    ZLog(kLogTag, this, kZLogInfo, "update fetched: %s.",
         installerPath && installerPath->UTF8String() ? installerPath->UTF8String() : "<empty>");
    if (!installerPath)
        return;
    ZRef<ZServiceUpdater> runner = ZServiceUpdater::sharedUpdater();
    if (!runner)
        return;
    // The updater wrote the installer into a new folder only this user may
    // enter; the runner starts installers from that folder only.
    if (ZServiceUpdaterPosix* posix = ZConformsTo<ZServiceUpdaterPosix>(runner.get())) {
        const std::string path = installerPath->UTF8String() ? installerPath->UTF8String() : "";
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0)
            return;
        posix->setPrivateFolder(path.substr(0, slash));
    }
    runner->requestUpdate(installerPath);
}

void TLWardenApp::appWillTerminate() {
    if (m_store) {
        m_store->removeObjectForKey(S(kPortValueName).get());
        ZResult removed = m_store->synchronize();
        if (removed.ok() && m_isService) {
            removed = ZFileManagerRegistry::manager()->removePublicValueAtPath(portValuePath().get());
            if (removed == kZErrFileNotFound)  // synchronize took it from the hive, and no copy held it
                removed = kZOK;
        }
        if (removed.failed())
            ZLog(kLogTag, this, kZLogInfo, "failed to remove entry port from registry");
    }
    if (m_hasUpdater) {
        if (ZRef<ZUpdater> updater = ZUpdater::sharedUpdater()) {
            updater->setAutoCheck(false);
            updater->cancelAllOperations();
            updater->removeAllDelegates();
        }
        m_hasUpdater = false;
    }
    if (m_rpcServer) {
        m_rpcServer->shutdownAgents(/*sendShutdown=*/true);
        m_rpcServer = nullptr;
    }
    if (m_listener) {
        m_listener->close();
        m_listener = nullptr;
    }
    ZLog(kLogTag, this, kZLogInfo, "daemon terminated");
}
