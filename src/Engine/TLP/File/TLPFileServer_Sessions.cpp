// TLPFileServer: receive sessions. Every failure marks the session
// cancelled and answers one status; the session then ignores its messages
// until the viewer cancels it.
#include <algorithm>
#include <cinttypes>
#include <string>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/File/TLPFTUtils.h"
#include "Engine/TLP/File/TLPFileProto.h"
#include "Engine/TLP/File/TLPFileServer.h"
#include "Engine/TLP/File/TLPFileServerSession.h"
#include "Engine/TLP/File/TLPFileServerShare.h"
#include "Engine/TLP/File/TLPFileServerTask.h"

namespace {

constexpr char kTag[] = "TLPFileServer";

const char* textOf(const ZString* text) {
    const char* utf8 = text ? text->UTF8String() : nullptr;
    return utf8 ? utf8 : "(null)";
}

}  // namespace

void TLPFileServer::handleStartReceiveSession(Lock& lock, int64_t request, ZString* destination) {
    ZLog(kTag, this, kZLogDebug, "starting receive session %lld to %s", static_cast<long long>(request),
         textOf(destination));
    ZRef<TLPFileServerShare> share;
    std::string relative;
    ZRef<TLPFileServerSession> session;
    ZResult result = checkPathLocked(destination, /*needsWrite=*/true, share, relative);
    if (result.ok()) {
        const std::string root = textOf(share->nativePath());
        const std::string path =
            relative.empty() ? root : root + (root.back() == '/' ? "" : "/") + relative;
        result = TLPFileServerSession::create(request, share.get(), relative,
                                              ZString::stringWithUTF8String(path.c_str()).get(), session);
    }
    if (result.failed()) {
        sendStatus(lock, request, TLPFTUtils::fileErrorFromSystemError(result), destination);
        return;
    }
    // A session under the same id gives way; its open file stays as it is.
    m_sessions[request] = session;
}

ZRef<TLPFileServerSession> TLPFileServer::activeSession(Lock& lock, int64_t request, const char* handler) {
    auto found = m_sessions.find(request);
    if (found == m_sessions.end()) {
        sendStatus(lock, request, TLPFileErrorNotFound, nullptr);
        return nullptr;
    }
    if (found->second->isCancelled()) {
        ZLog(kTag, this, kZLogDebug, "%s: session %lld is cancelled", handler, static_cast<long long>(request));
        return nullptr;
    }
    return found->second;
}

void TLPFileServer::handleSessionStatistics(Lock& lock, int64_t request, const TLPFileStats& stats) {
    ZLog(kTag, this, kZLogDebug, "Got stats: files %lld, folders %lld, forks %lld", static_cast<long long>(stats.files),
         static_cast<long long>(stats.folders), static_cast<long long>(stats.forks));
    (void)activeSession(lock, request, "handleSessionStatistics");  // the totals change nothing
}

void TLPFileServer::handleSessionCreateItem(Lock& lock, int64_t request, const TLPFileMessageCreateItemBody& item) {
    ZRef<TLPFileServerSession> session = activeSession(lock, request, "handleSessionCreateItem");
    if (!session)
        return;
    auto fail = [&](ZResult result, ZString* path) {
        session->markCancelled();
        sendStatus(lock, request, TLPFTUtils::fileErrorFromSystemError(result), path);
    };
    if (!TLPFTUtils::isValidItemName(item.name.get())) {
        ZLog(kTag, this, kZLogDebug, "bad file name: %s", textOf(item.name.get()));
        fail(kZErrFail, nullptr);
        return;
    }
    const std::string name = textOf(item.name.get());
    ZRef<ZString> path = session->pathInCurrentFolder(name);
    // Nothing is ever overwritten or merged into.
    if (session->existsInCurrentFolder(name)) {
        fail(kZErrFileExists, path.get());
        return;
    }
    ZResult result = kZOK;
    switch (item.kind) {
    case TLPFileMessageCreateItemBody::kFile:
        ZLog(kTag, this, kZLogDebug, "create file %s len %lld", textOf(path.get()), static_cast<long long>(item.size));
        result = session->createFile(name, item.size, item.attributes.get());
        if (result.failed())
            fail(result, nullptr);
        return;
    case TLPFileMessageCreateItemBody::kSymbolicLink:
        ZLog(kTag, this, kZLogDebug, "create symlink %s", textOf(path.get()));
        result = session->createLink(name, item.linkTarget.get(), item.attributes.get());
        break;
    case TLPFileMessageCreateItemBody::kFolder:
        ZLog(kTag, this, kZLogDebug, "create folder %s", textOf(path.get()));
        result = session->createFolder(name, item.attributes.get());
        break;
    default:
        return;  // an unknown kind makes nothing and says nothing
    }
    if (result.failed())
        fail(result, path.get());
}

void TLPFileServer::handleSessionFileData(Lock& lock, int64_t request, const uint8_t* data, uint64_t length) {
    ZLog(kTag, this, kZLogDebug, "file data %d", static_cast<int>(length));
    ZRef<TLPFileServerSession> session = activeSession(lock, request, "handleSessionFileData");
    if (!session)
        return;
    if (!session->hasOpenFile()) {
        session->markCancelled();
        sendStatus(lock, request, TLPFileErrorNoSuchFile, session->currentFolderPath().get());
        return;
    }
    bool isComplete = false;
    ZResult result = session->writeData(data, length, isComplete);
    if (result.failed()) {
        if (result.code() == kZErrIncomplete)
            ZLog(kTag, this, kZLogDebug, "incomplete data!");
        session->markCancelled();
        sendStatus(lock, request, TLPFTUtils::fileErrorFromSystemError(result), session->currentFolderPath().get());
        return;
    }
    if (isComplete)
        ZLog(kTag, this, kZLogDebug, "file completed");
}

void TLPFileServer::handleSessionLevelUp(Lock& lock, int64_t request) {
    ZRef<TLPFileServerSession> session = activeSession(lock, request, "handleSessionLevelUp");
    if (!session)
        return;
    if (session->levelUp()) {
        ZLog(kTag, this, kZLogDebug, "level up");
        return;
    }
    // Never above the destination.
    session->markCancelled();
    sendStatus(lock, request, TLPFileErrorAccessDenied, session->currentFolderPath().get());
}

void TLPFileServer::handleSessionFinish(Lock& lock, int64_t request) {
    auto found = m_sessions.find(request);
    if (found == m_sessions.end()) {
        sendStatus(lock, request, TLPFileErrorNotFound, nullptr);
        return;
    }
    ZRef<TLPFileServerSession> session = found->second;
    // A cancelled session waits for the viewer's cancel.
    if (session->isCancelled())
        return;
    // A file short of its announced size did not arrive: it is removed and
    // the finish fails with its path.
    if (session->isOpenFileShort()) {
        ZRef<ZString> name = session->closeOpenFile(/*remove=*/true);
        ZRef<ZString> path = session->pathInCurrentFolder(textOf(name.get()));
        ZLog(kTag, this, kZLogDebug, "removing incomplete file %s", textOf(path.get()));
        m_sessions.erase(found);
        sendStatus(lock, request, TLPFileErrorFailure, path.get());
        return;
    }
    (void)session->closeOpenFile(/*remove=*/false);
    session->leaveAllFolders();
    m_sessions.erase(found);
    sendStatus(lock, request, TLPFileErrorNone, nullptr);
}

void TLPFileServer::handleSessionCancel(Lock& lock, int64_t request) {
    sendStatus(lock, request, cancelSessionLocked(request) ? TLPFileErrorCancelled : TLPFileErrorNotFound, nullptr);
}

bool TLPFileServer::cancelSessionLocked(int64_t sessionID) {
    ZLog(kTag, this, kZLogDebug, "request to cancel session %lld", static_cast<long long>(sessionID));
    if (ZRef<TLPFileServerTask> task = findTaskLocked(sessionID)) {
        ZLog(kTag, this, kZLogDebug, "found task, cancelling");
        task->cancel();
        m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), task), m_queue.end());
        m_running.erase(std::remove(m_running.begin(), m_running.end(), task), m_running.end());
        return true;
    }
    auto found = m_sessions.find(sessionID);
    if (found == m_sessions.end())
        return false;
    ZLog(kTag, this, kZLogDebug, "found recv session, cancelling");
    ZRef<TLPFileServerSession> session = found->second;
    if (session->hasOpenFile()) {
        ZRef<ZString> name = session->closeOpenFile(/*remove=*/true);
        ZLog(kTag, this, kZLogDebug, "removing incomplete file %s", textOf(name.get()));
    }
    m_sessions.erase(found);
    return true;
}
