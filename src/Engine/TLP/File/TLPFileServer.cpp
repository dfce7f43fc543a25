// TLPFileServer: claiming the channel, start and stop, the dispatcher, the
// share list and the path check. The handlers are in
// TLPFileServer_Operations.cpp.
#include "Engine/TLP/File/TLPFileServer.h"

#include <unistd.h>

#include <cstring>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Files/ZFileManager.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/MCancellable.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Streams/MMultichannel.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/System/ZFileIconExtractor.h"
#include "ArborFoundation/System/ZSystemDirectories.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/File/MTLPFileShareProvider.h"
#include "Engine/TLP/File/TLPFileProto.h"
#include "Engine/TLP/File/TLPFileServerDirEnum.h"
#include "Engine/TLP/File/TLPFileServerFileEntry.h"
#include "Engine/TLP/File/TLPFileServerPathStatsTask.h"
#include "Engine/TLP/File/TLPFileServerSession.h"
#include "Engine/TLP/File/TLPFileServerTask.h"
#include "Engine/TLP/File/TLPFileServerShare.h"
#include "Engine/TLP/Server/TLPChannelParams.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/TLPClock.h"
#include "Engine/TLP/TLPTransportDest.h"

Z_DEFINE_CLASS_NAME(TLPFileServer);
Z_REGISTER_IMPLEMENTATION(TLPFileServer, TLPServerModule, &TLPFileServer::create, 0);

namespace {

constexpr char kTag[] = "TLPFileServer";
// Limits of a request path: the longest path and component Linux takes.
constexpr size_t kMaxPathBytes = 4095;
constexpr size_t kMaxComponentBytes = 255;

const char* textOf(const ZString* text) {
    const char* utf8 = text ? text->UTF8String() : nullptr;
    return utf8 ? utf8 : "(null)";
}

}  // namespace

ZRef<ZObject> TLPFileServer::create() {
    ZRef<TLPFileServer> server(new TLPFileServer);
    server->m_clock = TLPClock::systemClock();
    // Without an extractor every icon request fails.
    server->m_iconExtractor = ZFileIconExtractor::create();
    if (server->m_iconExtractor)
        server->m_iconExtractor->setIconSize(32, 32, 32);
    return server;
}

TLPFileServer::~TLPFileServer() {
    for (auto& [handle, entry] : m_files)
        entry->applyOwner();
    ZLog(kTag, this, kZLogDebug, "~TLPFileServer");
}

void* TLPFileServer::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPFileServer, TLPServerModule>(this, name);
}

bool TLPFileServer::acceptsChannel(int64_t channel, const uint8_t* serviceName, uint64_t length) {
    Lock lock(this->lock());
    if (!serviceName || length < 4 || memcmp(serviceName, "FILE", 4) != 0)
        return false;
    m_channel = channel;
    return true;
}

int64_t TLPFileServer::channel() {
    Lock lock(this->lock());
    return m_channel;
}

void TLPFileServer::start(TLPChannelParams* params) {
    ZRef<ZOutputStream> output;
    ZRef<ZObject> provider;
    if (params) {
        if (TLPTransportDest* destination = params->transportDestination()) {
            if (ZRef<MMultichannelDest> multichannel = destination->multichannelDest())
                output = multichannel->outputStreamForChannel(static_cast<uint32_t>(params->channel()));
        }
        if (TLPServerParams* server = params->serverParams())
            provider = server->fileShareProvider;
    }
    startWithOutput(output.get(), provider.get());
}

void TLPFileServer::startWithOutput(ZOutputStream* output, ZObject* shareProvider) {
    Lock lock(this->lock());
    setOutputLocked(output);
    m_output.reset(output);
    m_shareProvider.reset(shareProvider);
}

void TLPFileServer::stop() {
    ZRef<ZOutputStream> output;
    std::vector<ZRef<ZThread>> workers;
    Lock lock(this->lock());
    // Queued work never runs; running work stops at its next check.
    m_queue.clear();
    for (const ZRef<TLPFileServerTask>& task : m_running)
        task->cancel();
    setOutputLocked(nullptr);
    output = std::move(m_output);
    workers = m_workers;
    lock.unlock();
    // Cancelled with the lock released: a write in progress may hold it.
    if (MCancellable* cancellable = ZConformsTo<MCancellable>(output.get()))
        cancellable->cancel();
    for (const ZRef<ZThread>& worker : workers)
        worker->cancel();
    // Every worker that was running ends before stop returns.
    for (const ZRef<ZThread>& worker : workers)
        (void)worker->join();  // a thread that never started has nothing to wait for
}

void TLPFileServer::setClock(TLPClock* clock) {
    Lock lock(this->lock());
    m_clock.reset(clock);
}

size_t TLPFileServer::workerCount() {
    Lock lock(this->lock());
    return m_workers.size();
}

size_t TLPFileServer::queuedTaskCount() {
    Lock lock(this->lock());
    return m_queue.size();
}

// --- Dispatch -------------------------------------------------------------------

ZResult TLPFileServer::handleMessage(Lock& lock, const uint8_t* bytes, uint64_t length) {
    ZByteBuffer in(bytes, length);
    uint8_t code = 0;
    int64_t request = 0;
    // An empty message is code 0 with request 0: an unknown message.
    if (length > 0) {
        (void)TLPReadByte(in, code);  // one byte is there
        // A request number that cannot be read is taken as 0.
        if (in.readVarint(&request).failed())
            request = 0;
    }
    switch (code) {
    case TLPFileMessageClientCaps: {
        int32_t word = 0;
        Z_RETURN_IF_FAILED(in.readInt32(&word));
        handleCapsRequest(lock, request);
        return kZOK;
    }
    case TLPFileMessageStatus: {
        TLPFileMessageStatusBody body;
        Z_RETURN_IF_FAILED(body.decode(in));
        handleClientStatus(request, body.status, body.text.get(), body.path.get());
        return kZOK;
    }
    case TLPFileMessageOpen: {
        TLPFileMessageOpenBody body;
        Z_RETURN_IF_FAILED(body.decode(in));
        handleOpen(lock, request, body.path.get(), body.mode, body.access);
        return kZOK;
    }
    case TLPFileMessageRead: {
        TLPFileMessageReadBody body;
        Z_RETURN_IF_FAILED(body.decode(in));
        handleRead(lock, request, body.handle, body.offset, body.length);
        return kZOK;
    }
    case TLPFileMessageWrite: {
        TLPFileMessageWriteBody body;
        Z_RETURN_IF_FAILED(body.decode(in));
        handleWrite(lock, request, body.handle, body.offset, body.data, body.length);
        return kZOK;
    }
    case TLPFileMessageClose:
    case TLPFileMessageCloseDir: {
        int32_t handle = 0;
        Z_RETURN_IF_FAILED(in.readInt32(&handle));
        if (code == TLPFileMessageClose)
            handleClose(lock, request, handle);
        else
            handleCloseDir(lock, request, handle);
        return kZOK;
    }
    case TLPFileMessageOpenDir:
    case TLPFileMessageDelete: {
        ZRef<ZString> path;
        Z_RETURN_IF_FAILED(TLPReadString(in, path));
        if (code == TLPFileMessageOpenDir)
            handleOpenDir(lock, request, path.get());
        else
            handleDelete(lock, request, path.get());
        return kZOK;
    }
    case TLPFileMessageReadDir: {
        TLPFileMessageReadDirBody body;
        Z_RETURN_IF_FAILED(body.decode(in));
        handleReadDir(lock, request, body.handle, body.maximum);
        return kZOK;
    }
    case TLPFileMessageCreateDir: {
        ZRef<ZString> path;
        uint8_t intermediate = 0;
        Z_RETURN_IF_FAILED(TLPReadString(in, path));
        Z_RETURN_IF_FAILED(TLPReadByte(in, intermediate));
        handleCreateDir(lock, request, path.get(), intermediate != 0);
        return kZOK;
    }
    case TLPFileMessageMove: {
        ZRef<ZString> source;
        ZRef<ZString> destination;
        Z_RETURN_IF_FAILED(TLPReadString(in, source));
        Z_RETURN_IF_FAILED(TLPReadString(in, destination));
        handleMove(lock, request, source.get(), destination.get());
        return kZOK;
    }
    case TLPFileMessageGetShares:
        handleGetShares(lock, request);
        return kZOK;
    case TLPFileMessageGetIcon: {
        ZRef<ZString> path;
        Z_RETURN_IF_FAILED(TLPReadString(in, path));
        queueTaskLocked(TLPFileServerTask::create(TLPFileServerTask::Kind::icon, request, path.get(), nullptr));
        return kZOK;
    }
    case TLPFileMessageGetPathStats: {
        ZRef<ZString> path;
        Z_RETURN_IF_FAILED(TLPReadString(in, path));
        queueTaskLocked(TLPFileServerPathStatsTask::create(request, path.get(), m_clock.get()));
        return kZOK;
    }
    case TLPFileMessageStartSend: {
        TLPFileMessageStartSendBody body;
        Z_RETURN_IF_FAILED(body.decode(in));
        queueTaskLocked(
            TLPFileServerTask::create(TLPFileServerTask::Kind::send, request, nullptr, body.paths.get()));
        return kZOK;
    }
    case TLPFileMessageStartReceive: {
        TLPFileMessageStartReceiveBody body;
        Z_RETURN_IF_FAILED(body.decode(in));
        handleStartReceiveSession(lock, request, body.destination.get());
        return kZOK;
    }
    case TLPFileMessageSessionStats: {
        TLPFileMessageSessionStatsBody body;
        Z_RETURN_IF_FAILED(body.decode(in));
        handleSessionStatistics(lock, request, body.stats);
        return kZOK;
    }
    case TLPFileMessageCreateItem: {
        TLPFileMessageCreateItemBody body;
        Z_RETURN_IF_FAILED(body.decode(in));
        handleSessionCreateItem(lock, request, body);
        return kZOK;
    }
    case TLPFileMessageFileData: {
        TLPFileMessageFileDataBody body;
        Z_RETURN_IF_FAILED(body.decode(in));
        handleSessionFileData(lock, request, body.data, body.length);
        return kZOK;
    }
    case TLPFileMessageLevelUp:
        handleSessionLevelUp(lock, request);
        return kZOK;
    case TLPFileMessageSessionFinish:
        ZLog(kTag, this, kZLogDebug, "client finished session");
        handleSessionFinish(lock, request);
        return kZOK;
    case TLPFileMessageSessionCancel:
        ZLog(kTag, this, kZLogDebug, "client cancels session %lld", static_cast<long long>(request));
        handleSessionCancel(lock, request);
        return kZOK;
    default:
        handleUnknownMessage(lock, request, code);
        return kZOK;
    }
}

// --- Sending ----------------------------------------------------------------------

template <typename Body>
void TLPFileServer::sendFileMessage(Lock& lock, int64_t request, const Body& body) {
    ZRef<ZWriteByteBuffer> message = ZWriteByteBuffer::create();
    // A message that cannot be built (memory) is not sent; the viewer's
    // request then stays unanswered as for a lost link.
    if (TLPWriteByte(*message, Body::code()).failed() || message->writeVarint(request).failed() ||
        body.encode(*message).failed())
        return;
    sendRawFileMessage(lock, *message);
}

void TLPFileServer::sendRawFileMessage(Lock& lock, const ZWriteByteBuffer& message) {
    sendMessage(lock, message.bytes(), message.length());
}

void TLPFileServer::sendStatus(Lock& lock, int64_t request, int32_t status, ZString* path) {
    TLPFileMessageStatusBody body;
    body.status = status;
    body.path.reset(path);
    sendFileMessage(lock, request, body);
}

// --- Shares and the path check ------------------------------------------------------

ZRef<ZArray> TLPFileServer::defaultShares(const ZSystemDirectories* directories, MFileManagerDriveInfo* drives,
                                          bool isRoot) {
    ZRef<ZMutableArray> shares = ZMutableArray::array();
    if (!shares)
        return nullptr;
    // Root would see every user's files: it is offered nothing.
    if (isRoot) {
        ZLog(kTag, nullptr, kZLogWarn, "running as root, no shares are offered");
        return shares;
    }
    struct Folder {
        const char* name;
        ZRef<ZString> (ZSystemDirectories::*path)() const;
        int32_t flags;
    };
    static constexpr Folder kFolders[] = {
        {"Home", &ZSystemDirectories::homeDirectory, 27},
        {"Desktop", &ZSystemDirectories::desktopDirectory, 43},
        {"Downloads", &ZSystemDirectories::downloadsDirectory, 139},
        {"Documents", &ZSystemDirectories::documentsDirectory, 75},
        {"Music", &ZSystemDirectories::musicDirectory, 267},
        {"Pictures", &ZSystemDirectories::picturesDirectory, 523},
        {"Videos", &ZSystemDirectories::videosDirectory, 1035},
    };
    for (const Folder& folder : kFolders) {
        ZRef<ZString> path = directories ? (directories->*folder.path)() : nullptr;
        if (ZRef<TLPFileServerShare> share =
                TLPFileServerShare::create(ZString::constant(folder.name).get(), path.get(), folder.flags, nullptr))
            (void)shares->addObject(share.get());  // fails only when memory is short
    }
    if (!drives) {
        if (ZRef<TLPFileServerShare> share =
                TLPFileServerShare::create(ZString::constant("/").get(), ZString::constant("/").get(), 7, nullptr))
            (void)shares->addObject(share.get());  // fails only when memory is short
        return shares;
    }
    ZRef<ZArray> list = drives->mountedDrives();
    for (uint64_t i = 0; list && i < list->count(); ++i) {
        const ZDictionary* drive = ZConformsTo<ZDictionary>(list->objectAtIndexUnretained(i));
        ZRef<ZString> root = drive ? drive->stringForKey(kZDrivePath().get()) : nullptr;
        if (!root)
            continue;
        ZRef<ZString> label = drive->stringForKey(kZDriveName().get());
        ZRef<ZString> name = label && label->length() > 0
                                 ? ZString::stringWithFormat("%s (%s)", textOf(label.get()), textOf(root.get()))
                                 : root;
        int32_t flags = kTLPFileShareDrive;
        if (drive->boolForKey(kZDriveIsReadCapable().get()))
            flags |= kTLPFileShareReadable;
        if (drive->boolForKey(kZDriveIsWriteCapable().get()))
            flags |= kTLPFileShareWritable;
        if (ZRef<TLPFileServerShare> share = TLPFileServerShare::create(name.get(), root.get(), flags, nullptr))
            (void)shares->addObject(share.get());  // fails only when memory is short
    }
    return shares;
}

ZResult TLPFileServer::loadSharesLocked() {
    if (m_shares)
        return kZOK;
    ZRef<ZMutableArray> shares = ZMutableArray::array();
    if (!shares)
        return ZCheckResult(kZErrFail);
    if (MTLPFileShareProvider* provider = ZConformsTo<MTLPFileShareProvider>(m_shareProvider.get())) {
        ZRef<ZArray> offered = provider->shares();
        if (!offered)
            ZLog(kTag, this, kZLogDebug, "no shares from share provider, assigning empty");
        for (uint64_t i = 0; offered && i < offered->count(); ++i)
            if (TLPFileServerShare* share = ZConformsTo<TLPFileServerShare>(offered->objectAtIndexUnretained(i)))
                Z_RETURN_IF_FAILED(shares->addObject(share));
        m_shares = shares;
        return kZOK;
    }
    ZRef<ZFileManager> manager = ZFileManager::defaultManager();
    ZRef<ZArray> defaults = defaultShares(ZSystemDirectories::create().get(),
                                          ZConformsTo<MFileManagerDriveInfo>(manager.get()), geteuid() == 0);
    m_shares = defaults ? defaults : ZRef<ZArray>(shares);
    return kZOK;
}

ZResult TLPFileServer::checkPathLocked(const ZString* path, bool needsWrite, ZRef<TLPFileServerShare>& share,
                                       std::string& relative) {
    if (!path)
        return ZCheckResult(kZErrFail);
    // A NUL would end the name the system sees early: another path.
    for (uint64_t i = 0; i < path->length(); ++i)
        if (path->characterAtIndex(i) == 0)
            return ZCheckResult(kZErrInvalidArguments);
    const char* utf8 = path->UTF8String();
    if (!utf8)
        return ZCheckResult(kZErrInvalidArguments);
    const std::string text(utf8);
    if (text.size() > kMaxPathBytes)
        return ZCheckResult(kZErrInvalidArguments);
    // Every component, also the last: no "." or "..", none too long.
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        const size_t length = end - start;
        if ((length == 1 && text[start] == '.') || (length == 2 && text.compare(start, 2, "..") == 0)) {
            ZLog(kTag, this, kZLogWarn, "Invalid path %s with .. inside!", utf8);
            return ZCheckResult(kZErrInvalidArguments);
        }
        if (length > kMaxComponentBytes)
            return ZCheckResult(kZErrInvalidArguments);
        start = end + 1;
    }
    Z_RETURN_IF_FAILED(loadSharesLocked());
    for (uint64_t i = 0; i < m_shares->count(); ++i) {
        TLPFileServerShare* candidate = ZConformsTo<TLPFileServerShare>(m_shares->objectAtIndexUnretained(i));
        std::string rest;
        if (!candidate || !candidate->admits(text, rest) || (needsWrite && !candidate->isWritable()))
            continue;
        // The rest with empty components ("a//b", a trailing "/") dropped.
        relative.clear();
        size_t at = 0;
        while (at < rest.size()) {
            size_t end = rest.find('/', at);
            if (end == std::string::npos)
                end = rest.size();
            if (end > at)
                relative += (relative.empty() ? "" : "/") + rest.substr(at, end - at);
            at = end + 1;
        }
        share.reset(candidate);
        return kZOK;
    }
    return ZCheckResult(kZErrNoPermission);
}

// The replies the handlers send.
template void TLPFileServer::sendFileMessage(Lock&, int64_t, const TLPFileMessageServerCapsBody&);
template void TLPFileServer::sendFileMessage(Lock&, int64_t, const TLPFileMessageStatusBody&);
template void TLPFileServer::sendFileMessage(Lock&, int64_t, const TLPFileMessageOpenReplyBody&);
template void TLPFileServer::sendFileMessage(Lock&, int64_t, const TLPFileMessageReadReplyBody&);
template void TLPFileServer::sendFileMessage(Lock&, int64_t, const TLPFileMessageWriteReplyBody&);
template void TLPFileServer::sendFileMessage(Lock&, int64_t, const TLPFileMessageSharesBody&);
template void TLPFileServer::sendFileMessage(Lock&, int64_t, const TLPFileMessagePathStatsBody&);
template void TLPFileServer::sendFileMessage(Lock&, int64_t, const TLPFileMessageSessionStatsBody&);
template void TLPFileServer::sendFileMessage(Lock&, int64_t, const TLPFileMessageCreateItemBody&);
template void TLPFileServer::sendFileMessage(Lock&, int64_t, const TLPFileMessageFileDataBody&);
template void TLPFileServer::sendFileMessage(Lock&, int64_t, const TLPFileMessageSessionFinishBody&);
template void TLPFileServer::sendFileMessage(Lock&, int64_t, const TLPFileMessageLevelUpBody&);
