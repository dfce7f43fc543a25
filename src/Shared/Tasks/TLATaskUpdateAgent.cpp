#include "Shared/Tasks/TLATaskUpdateAgent.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "Shared/Chat/TLChatClock.h"
#include "Shared/Update/ZUpdater.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Errors/ZError.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Settings/ZAppSettings.h"
#include "ArborFoundation/System/ZSystemDirectories.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/ZHTTPConnection.h"
#include "ArborModules/HTTPProto/ZHTTPHeader.h"
#include "ArborModules/HTTPProto/ZHTTPRequest.h"
#include "ArborModules/HTTPProto/ZHTTPResponse.h"

namespace {

constexpr const char* kLogTag = "TLATaskUpdateAgent";
constexpr double kProgressInterval = 1.0;
constexpr const char* kTokenKey = "updateAgentTaskToken";
constexpr const char* kLogPathKey = "updateAgentTaskLogPath";
constexpr const char* kSeqKey = "updateAgentTaskSeq";

ZRef<ZString> key(const char* literal) { return ZString::constant(literal); }

const char* textOf(const ZString* text) {
    const char* utf8 = text ? text->UTF8String() : nullptr;
    return utf8 ? utf8 : "(null)";
}

ZRef<ZString> stringParameter(ZDictionary* params, const char* name) {
    return params ? params->objectForKeyOfClass<ZString>(key(name).get()) : nullptr;
}

}  // namespace

TLATaskUpdateAgent::TLATaskUpdateAgent() : m_clock(TLChatClock::create()) {}

TLATaskUpdateAgent::~TLATaskUpdateAgent() = default;

void* TLATaskUpdateAgent::conformsTo(ZClassName name) {
    return ZConformsToChain<TLATaskUpdateAgent, TLATask, MHTTPRedirectHandler>(this, name);
}

ZRef<ZString> TLATaskUpdateAgent::tag() { return key("updateAgent"); }

void TLATaskUpdateAgent::setClock(TLChatClock* clock) { m_clock = ZRef<TLChatClock>(clock); }

void TLATaskUpdateAgent::startWithParams(ZDictionary* params, double timeout) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_installerURL = stringParameter(params, "installer_url");
    if (!m_installerURL)
        m_installerURL = defaultInstallerURL();
    m_logPath = stringParameter(params, "log_path");
    if (!m_logPath)
        m_logPath = defaultLogPath();
    ZLog(kLogTag, this, kZLogDebug, "loading installer from [%s].", textOf(m_installerURL.get()));
    const std::string line = std::string("downloading installer from [") + textOf(m_installerURL.get()) + "]";
    report(0, 0, line.c_str(), /*finished=*/false);
    m_data = ZMutableData::data();
    m_expectedLength = -1;
    ZRef<ZURL> url = m_installerURL ? ZURL::URLWithString(m_installerURL.get()) : nullptr;
    ZRef<ZHTTPRequest> request = url ? ZHTTPRequest::requestWithURL(url.get()) : nullptr;
    m_connection = request ? ZHTTPConnection::connectionWithRequest(request.get(), 0) : nullptr;
    if (!m_connection || !m_data) {
        report(0, 3, "invalid URL", /*finished=*/true);
        return;
    }
    m_connection->responseObservers.add(ZSelector::createWithMethod(this, &TLATaskUpdateAgent::didReceiveResponse));
    m_connection->dataObservers.add(ZSelector::createWithMethod(this, &TLATaskUpdateAgent::didReceiveData));
    m_connection->finishObservers.add(ZSelector::createWithMethod(this, &TLATaskUpdateAgent::didFinish));
    m_connection->errorObservers.add(ZSelector::createWithMethod(this, &TLATaskUpdateAgent::didFail));
    m_connection->setRedirectHandler(this);
    m_connection->setTimeout(timeout);
    m_connection->start();
}

void TLATaskUpdateAgent::cancel() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ZLog(kLogTag, this, kZLogDebug, "canceling.");
    m_isCancelled = true;
    if (m_connection)
        m_connection->cancel();
    stopProgressTimer();
    stopInstaller();
}

void TLATaskUpdateAgent::didReceiveResponse(ZObject*, ZHTTPResponse* response) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!response)
        return;
    ZLog(kLogTag, this, kZLogDebug, "http got response: %N", static_cast<const ZObject*>(response));
    if (response->statusCode() != 200) {
        const std::string line = "download error: HTTP status [" + std::to_string(response->statusCode()) + "]";
        report(0, 3, line.c_str(), /*finished=*/true);
        if (m_connection)
            m_connection->cancel();
        return;
    }
    std::string line = "got HTTP 200 response";
    ZRef<ZMutableDictionary> extra = ZMutableDictionary::dictionary();
    ZRef<ZString> length = response->header() ? response->header()->valueForName("Content-Length") : nullptr;
    if (length) {
        const char* text = textOf(length.get());
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(text, &end, 10);
        const bool isNumber = end != text && *end == '\0' && errno == 0;
        if (!isNumber || value <= 0) {
            ZLog(kLogTag, this, kZLogWarn, "invalid Content-Length: [%s].", text);
        } else {
            m_expectedLength = value;
            if (extra)
                (void)extra->setObjectForKey(ZNumber::numberWithUnsignedLongLong(static_cast<uint64_t>(value)).get(),
                                             key("bytes_to_download").get());  // memory short: left out
            line += "\n[" + std::to_string(value) + "] bytes to download";
        }
    }
    report(0, 0, line.c_str(), /*finished=*/false, extra.get());
    startProgressTimer();
}

void TLATaskUpdateAgent::didReceiveData(ZObject*, ZData* data) {
    if (data && m_data && m_data->appendData(data).failed())
        ZLog(kLogTag, this, kZLogWarn, "cannot keep %llu bytes.", static_cast<unsigned long long>(data->length()));
}

ZRef<ZHTTPRequest> TLATaskUpdateAgent::connectionWillRedirect(ZHTTPConnection*, ZHTTPRequest* proposed,
                                                              ZHTTPResponse*) {
    ZLog(kLogTag, this, kZLogDebug, "http wants to redirect.");
    return ZRef<ZHTTPRequest>(proposed);
}

void TLATaskUpdateAgent::didFail(ZObject*, ZError* error) {
    ZRef<ZString> text = error ? error->humanReadableText() : nullptr;
    ZLog(kLogTag, this, kZLogWarn, "http failed: [%s].", textOf(text.get()));
    stopProgressTimer();
    const std::string line = std::string("download error: HTTP error: [") + textOf(text.get()) + "]";
    report(-1, 3, line.c_str(), /*finished=*/true);
}

void TLATaskUpdateAgent::didFinish(ZObject*) {
    ZLog(kLogTag, this, kZLogDebug, "http finished loading.");
    stopProgressTimer();
    if (!m_data || m_data->length() == 0) {
        report(-1, 3, "download error: empty data", /*finished=*/true);
        return;
    }
    ZRef<ZSystemDirectories> directories = ZSystemDirectories::create();
    ZRef<ZString> temporary = directories ? directories->temporaryDirectory() : nullptr;
    const std::string base = temporary && temporary->UTF8String() ? temporary->UTF8String() : "";
    // The name the file gets is only known once it is written (a new
    // private folder): the report names the folder it goes into.
    ZLog(kLogTag, this, kZLogDebug, "saving installer file to [%s].", base.c_str());
    report(0, 0, ("saving installer to [" + base + "]").c_str(), /*finished=*/false);
    std::string path;
    ZResult written = ZUpdater::writeInstallerFile(base, m_installerURL.get(), m_data.get(), path);
    if (written.failed()) {
        report(written.code(), 3, (std::string("file save error: [") + ZResultName(written) + "]").c_str(),
               /*finished=*/true);
        return;
    }
    m_installerPath = ZString::stringWithUTF8String(path.c_str());
    report(0, 1, "launching installer.", /*finished=*/false);
    if (ZRef<ZAppSettings> store = ZAppSettings::sharedSettings()) {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        store->setOrRemoveObjectForKey(token().get(), key(kTokenKey).get());
        store->setOrRemoveObjectForKey(m_logPath.get(), key(kLogPathKey).get());
        // The number the next report would carry: one is taken and given back.
        const uint64_t next = nextSequence();
        store->setObjectForKey(ZNumber::numberWithUnsignedLongLong(next).get(), key(kSeqKey).get());
        if (ZResult saved = store->synchronize(); saved.failed())
            ZLog(kLogTag, this, kZLogWarn, "cannot store the post-mortem record: %d.", saved.code());
    }
    ZLog(kLogTag, this, kZLogDebug, "starting installer thread.");
    ZResult started = startWorker(nullptr, 0, kLogTag, ZSelector::createWithMethod(this, &TLATaskUpdateAgent::installerThread));
    if (started.failed())
        report(started.code(), 3, "cannot start the installer thread", /*finished=*/true);
}

void TLATaskUpdateAgent::installerThread() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    runInstaller(m_installerPath.get());
    ZLog(kLogTag, this, kZLogDebug, "installer thread finished.");
}

void TLATaskUpdateAgent::startProgressTimer() {
    stopProgressTimer();
    if (m_clock)
        m_progressTimer = m_clock->startTimer(kProgressInterval,
                                              ZSelector::createWithMethod(this, &TLATaskUpdateAgent::progressTimerFired));
}

void TLATaskUpdateAgent::stopProgressTimer() {
    if (m_progressTimer && m_clock)
        m_clock->cancelTimer(m_progressTimer.get());
    m_progressTimer = nullptr;
}

void TLATaskUpdateAgent::progressTimerFired() {
    m_progressTimer = nullptr;
    ZRef<ZMutableDictionary> extra = ZMutableDictionary::dictionary();
    if (!extra)
        return;
    if (m_expectedLength > 0)
        (void)extra->setObjectForKey(
            ZNumber::numberWithUnsignedLongLong(static_cast<uint64_t>(m_expectedLength)).get(),
            key("bytes_to_download").get());  // memory short: left out
    (void)extra->setObjectForKey(ZNumber::numberWithUnsignedLongLong(m_data ? m_data->length() : 0).get(),
                                 key("downloaded_bytes").get());  // as above
    report(0, 0, nullptr, /*finished=*/false, extra.get());
    if (!m_isCancelled)
        startProgressTimer();
}

void TLATaskUpdateAgent::report(int32_t status, int32_t state, const char* line, bool finished, ZDictionary* extra) {
    if (m_isCancelled)
        return;
    ZRef<ZMutableDictionary> result = ZMutableDictionary::dictionary();
    if (!result)
        return;
    uint64_t seq = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        seq = nextSequence();
    }
    // Memory short: an entry is left out; the report still goes.
    (void)result->setObjectForKey(ZNumber::numberWithUnsignedLongLong(seq).get(), key("seq").get());
    (void)result->setObjectForKey(ZNumber::numberWithInt(status).get(), key("status").get());
    (void)result->setObjectForKey(ZNumber::numberWithInt(state).get(), key("state").get());
    if (line) {
        ZRef<ZMutableDictionary> lines = ZMutableDictionary::dictionary();
        if (lines) {
            (void)lines->setObjectForKey(ZString::stringWithUTF8String(line).get(), key("__internal__").get());
            (void)result->setObjectForKey(lines.get(), key("log_lines").get());
        }
    }
    if (extra)
        (void)result->addEntriesFromDictionary(extra);
    notifyProgress(result.get(), finished);
}

ZRef<ZString> TLATaskUpdateAgent::savedToken() {
    ZRef<ZAppSettings> store = ZAppSettings::sharedSettings();
    return store ? store->stringForKey(key(kTokenKey).get()) : nullptr;
}

uint64_t TLATaskUpdateAgent::savedSeq() {
    ZRef<ZAppSettings> store = ZAppSettings::sharedSettings();
    ZRef<ZObject> value = store ? store->objectForKey(key(kSeqKey).get()) : nullptr;
    ZNumber* number = ZConformsTo<ZNumber>(value.get());
    return number ? number->unsignedLongLongValue() : 0;
}

ZRef<ZMutableDictionary> TLATaskUpdateAgent::postMortemResult() {
    ZRef<ZMutableDictionary> result = ZMutableDictionary::dictionary();
    if (!result)
        return nullptr;
    (void)result->setObjectForKey(ZNumber::numberWithInt(0).get(), key("status").get());  // memory short: left out
    (void)result->setObjectForKey(ZNumber::numberWithInt(2).get(), key("state").get());
    ZRef<ZAppSettings> store = ZAppSettings::sharedSettings();
    ZRef<ZString> logPath = store ? store->stringForKey(key(kLogPathKey).get()) : nullptr;
    ZRef<ZData> log = logPath ? ZData::dataWithContentsOfFile(logPath.get()) : nullptr;
    ZRef<ZString> text = log ? ZString::stringWithData(log.get(), kZStringEncodingUTF16LE) : nullptr;
    if (text) {
        ZRef<ZMutableDictionary> lines = ZMutableDictionary::dictionary();
        if (lines && lines->setObjectForKey(text.get(), key("__external__").get()).ok())
            (void)result->setObjectForKey(lines.get(), key("log_lines").get());  // as above
    }
    return result;
}

void TLATaskUpdateAgent::clearPostMortem() {
    ZLog(kLogTag, nullptr, kZLogDebug, "clearing post-mortem.");
    ZRef<ZAppSettings> store = ZAppSettings::sharedSettings();
    if (!store)
        return;
    store->removeObjectForKey(key(kTokenKey).get());
    store->removeObjectForKey(key(kLogPathKey).get());
    store->removeObjectForKey(key(kSeqKey).get());
    if (ZResult saved = store->synchronize(); saved.failed())
        ZLog(kLogTag, nullptr, kZLogWarn, "cannot write the settings store: %d.", saved.code());
}
