#include "Engine/TLP/Clipboard/TLPClipboardServer.h"

#include <cstring>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/MCancellable.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Streams/MMultichannel.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/BinaryCoder/ZBinaryDecoder.h"
#include "ArborModules/BinaryCoder/ZBinaryEncoder.h"
#include "Engine/TLP/Clipboard/MTLClipboardProvider.h"
#include "Engine/TLP/Clipboard/TLClipboard.h"
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessageClientCaps.h"
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessageData.h"
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessageDataRequest.h"
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessagePromises.h"
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessageServerCaps.h"
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessageStatus.h"
#include "Engine/TLP/Server/TLPChannelParams.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/TLPTransportDest.h"

Z_DEFINE_CLASS_NAME(TLPClipboardServer);
Z_REGISTER_IMPLEMENTATION(TLPClipboardServer, TLPServerModule, &TLPClipboardServer::create, 1);

namespace {

constexpr char kLogTag[] = "TLPClipboardServer";
constexpr char kServiceName[] = "CLIPBOARD";
constexpr uint64_t kServiceNameLength = sizeof kServiceName - 1;
// The class registry's name of the process-wide provider.
constexpr char kSharedProviderName[] = "TLAgentUserPBHelper";

constexpr char kCapAutoSync[] = "autoSyncAvailable";
constexpr char kCapFiles[] = "files";
constexpr char kCapGetSet[] = "getSetAvailable";
constexpr char kCapPromises[] = "supportsPromises";

bool boolForKey(const ZDictionary* dictionary, const char* key) {
    return dictionary && dictionary->boolForKey(ZString::constant(key).get());
}

}  // namespace

ZRef<ZObject> TLPClipboardServer::create() { return ZRef<ZObject>(new TLPClipboardServer()); }

TLPClipboardServer::TLPClipboardServer()
    : m_encoder(ZBinaryEncoder::create()), m_clientCaps(ZDictionary::dictionary()) {}

TLPClipboardServer::~TLPClipboardServer() { ZLog(kLogTag, this, kZLogDebug, "~TLPClipboardServer."); }

void* TLPClipboardServer::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPClipboardServer, TLPServerModule, MTLClipboardPromiseKeeperDataSource>(this, name);
}

bool TLPClipboardServer::acceptsChannel(int64_t channel, const uint8_t* serviceName, uint64_t length) {
    // "CLIPBOARD" itself or a longer name beginning with it.
    if (!serviceName || length < kServiceNameLength || std::memcmp(serviceName, kServiceName, kServiceNameLength) != 0)
        return false;
    Lock lock(this->lock());
    m_channel = channel;
    return true;
}

void TLPClipboardServer::start(TLPChannelParams* params) {
    ZLog(kLogTag, this, kZLogDebug, "starting.");
    if (!params)
        return;
    ZRef<ZOutputStream> output;
    if (TLPTransportDest* destination = params->transportDestination()) {
        if (ZRef<MMultichannelDest> multichannel = destination->multichannelDest())
            output = multichannel->outputStreamForChannel(static_cast<uint32_t>(params->channel()));
    }
    ZRef<MTLClipboardProvider> provider;
    TLPServerParams* serverParams = params->serverParams();
    if (serverParams && serverParams->clipboardDelegate)
        provider.reset(ZConformsTo<MTLClipboardProvider>(serverParams->clipboardDelegate.get()));
    else
        provider.reset(ZConformsTo<MTLClipboardProvider>(
            ZClassFactory::shared()->sharedInstance(/*byIdentity=*/false, kSharedProviderName).get()));
    if (!provider)
        ZLog(kLogTag, this, kZLogWarn, "no clipboard provider.");
    const bool acceptsIncomplete = provider && provider->acceptsIncompleteKeep();
    {
        Lock lock(this->lock());
        m_channelOutput = output;
        setOutputLocked(output.get());
        m_runLoop.reset(params->runLoop());
        m_provider = provider;
        m_providerAcceptsIncomplete = acceptsIncomplete;
        m_isObserveOnly = serverParams && serverParams->observeOnly;
    }
    if (provider) {
        provider->modifiedObservers().add(ZSelector::createWithMethod(this, &TLPClipboardServer::clipboardModifiedNotice));
        provider->statusObservers().add(ZSelector::createWithMethod(this, &TLPClipboardServer::statusChangedNotice));
    }
}

void TLPClipboardServer::stop() {
    ZRef<MTLClipboardProvider> provider;
    ZRef<ZOutputStream> output;
    {
        Lock lock(this->lock());
        ZLog(kLogTag, this, kZLogDebug, "stopping.");
        m_isStopped = true;
        provider = m_provider;
        output = m_channelOutput;
    }
    if (provider) {
        // The provider may call promiseKeepingCanceled back on this thread.
        (void)provider->removeDataSource(this);  // dropping promises at the end cannot fail in a way we could act on
        provider->modifiedObservers().removeCallbacksForTarget(this);
        provider->statusObservers().removeCallbacksForTarget(this);
    }
    {
        Lock lock(this->lock());
        setOutputLocked(nullptr);
        m_channelOutput = nullptr;
    }
    if (MCancellable* cancellable = ZConformsTo<MCancellable>(output.get()))
        cancellable->cancel();
}

ZResult TLPClipboardServer::sendClipboardMessage(Lock& lock, MDataCoding& message) {
    if (!m_encoder)
        return ZCheckResult(kZErrFail);
    ZMutableData* buffer = m_encoder->data();
    Z_RETURN_IF_FAILED(buffer->setLength(0));
    Z_RETURN_IF_FAILED(message.encodeWithCoder(*m_encoder));
    // sendMessage copies the bytes before it lets the lock go.
    sendMessage(lock, buffer->bytes(), buffer->length());
    return kZOK;
}

ZResult TLPClipboardServer::sendServerCaps(Lock& lock) {
    ZLog(kLogTag, this, kZLogDebug, "sending server caps.");
    ZRef<MTLClipboardProvider> provider = m_provider;
    lock.unlock();
    const bool autoSync = provider && provider->autoSyncAvailable();
    const bool getSet = provider && provider->getSetAvailable();
    const bool promises = provider && provider->supportsPromises();
    lock.lock();
    ZRef<ZMutableDictionary> caps = ZMutableDictionary::dictionary();
    if (!caps)
        return ZCheckResult(kZErrFail);
    Z_RETURN_IF_FAILED(caps->setBoolForKey(autoSync, ZString::constant(kCapAutoSync).get()));
    Z_RETURN_IF_FAILED(caps->setBoolForKey(getSet, ZString::constant(kCapGetSet).get()));
    Z_RETURN_IF_FAILED(caps->setBoolForKey(promises, ZString::constant(kCapPromises).get()));
    Z_RETURN_IF_FAILED(caps->setBoolForKey(false, ZString::constant(kCapFiles).get()));
    ZRef<TLPClipboardMessageServerCaps> message = TLPClipboardMessageServerCaps::init();
    message->setCapabilities(std::move(caps));
    return sendClipboardMessage(lock, *message);
}

ZResult TLPClipboardServer::sendStatus(Lock& lock, uint32_t transaction, uint8_t status) {
    ZLog(kLogTag, this, kZLogDebug, "sending: [%d] Status: %d.", static_cast<int32_t>(transaction), status);
    ZRef<TLPClipboardMessageStatus> message = TLPClipboardMessageStatus::messageWith(transaction, status);
    return sendClipboardMessage(lock, *message);
}

bool TLPClipboardServer::clientAutoSyncLocked() const { return boolForKey(m_clientCaps.get(), kCapAutoSync); }

bool TLPClipboardServer::clientAcceptsFilesLocked() const { return boolForKey(m_clientCaps.get(), kCapFiles); }

void TLPClipboardServer::removeDataSource(Lock& lock) {
    ZRef<MTLClipboardProvider> provider = m_provider;
    if (!provider)
        return;
    lock.unlock();
    (void)provider->removeDataSource(this);  // it only drops bookkeeping; nothing to tell the viewer on failure
    lock.lock();
}

void TLPClipboardServer::setClientCaps(Lock& lock, ZDictionary* capabilities) {
    const bool wasAutoSync = clientAutoSyncLocked();
    m_clientCaps.reset(capabilities);
    if (!m_clientCaps)
        m_clientCaps = ZDictionary::dictionary();
    if (wasAutoSync && !clientAutoSyncLocked()) {
        ZLog(kLogTag, this, kZLogDebug, "client disables autosync, canceling promise keeping.");
        m_currentTransaction = 0;
        removeDataSource(lock);
    }
}

ZResult TLPClipboardServer::handleMessage(Lock& lock, const uint8_t* bytes, uint64_t length) {
    ZRef<ZBinaryDecoder> decoder;
    Z_RETURN_IF_FAILED(ZBinaryDecoder::createWithBytes(bytes, length, decoder));
    uint8_t code = 0;
    Z_RETURN_IF_FAILED(decoder->decodeUInt8(&code, 0, 0));
    ZLog(kLogTag, this, kZLogDebug, "got message from client: %d.", code);
    switch (code) {
    case TLPClipboardMessageClientCaps::kCode: {
        ZRef<TLPClipboardMessageClientCaps> message = TLPClipboardMessageClientCaps::init();
        Z_RETURN_IF_FAILED(message->decodeWithCoder(*decoder));
        ZLog(kLogTag, this, kZLogDebug, "got: ClientCaps: %N", static_cast<const ZObject*>(message->capabilities()));
        setClientCaps(lock, message->capabilities());
        return sendServerCaps(lock);
    }
    case TLPClipboardMessagePromises::kCode: {
        ZRef<TLPClipboardMessagePromises> message = TLPClipboardMessagePromises::init();
        Z_RETURN_IF_FAILED(message->decodeWithCoder(*decoder));
        ZLog(kLogTag, this, kZLogDebug, "got: [%d] Promises: %N", static_cast<int32_t>(message->transaction()),
             static_cast<const ZObject*>(message->clipboard()));
        return handlePromises(lock, message->transaction(), message->clipboard());
    }
    case TLPClipboardMessageDataRequest::kCode: {
        ZRef<TLPClipboardMessageDataRequest> message = TLPClipboardMessageDataRequest::init();
        Z_RETURN_IF_FAILED(message->decodeWithCoder(*decoder));
        ZLog(kLogTag, this, kZLogDebug, "got: [%d] DataRequest: %N", static_cast<int32_t>(message->transaction()),
             static_cast<const ZObject*>(message->clipboard()));
        return handleDataRequest(lock, message->transaction(), message->clipboard());
    }
    case TLPClipboardMessageData::kCode: {
        ZRef<TLPClipboardMessageData> message = TLPClipboardMessageData::init();
        Z_RETURN_IF_FAILED(message->decodeWithCoder(*decoder));
        // The description names types and byte counts, never the contents.
        ZLog(kLogTag, this, kZLogDebug, "got: [%d] Data: %N", static_cast<int32_t>(message->transaction()),
             static_cast<const ZObject*>(message->clipboard()));
        return handleData(lock, message->transaction(), message->clipboard());
    }
    default:
        return kZErrFail;
    }
}

ZResult TLPClipboardServer::handlePromises(Lock& lock, uint32_t transaction, TLClipboard* clipboard) {
    if (!clientAutoSyncLocked()) {
        ZLog(kLogTag, this, kZLogDebug, "Promises in manual mode!");
        return sendStatus(lock, transaction, kStatusPromiseFailed);
    }
    if (m_isObserveOnly) {
        ZLog(kLogTag, this, kZLogInfo, "observing only: promises refused.");
        return sendStatus(lock, transaction, kStatusPromiseFailed);
    }
    ZRef<MTLClipboardProvider> provider = m_provider;
    // The transaction is current before the promise is made: a paste can
    // ask for a promised type as soon as the provider holds the promise,
    // before this thread takes the lock again, and its request and the
    // viewer's answer must carry this transaction.
    m_currentTransaction = transaction;
    lock.unlock();
    const ZResult promised = provider ? provider->makePromise(this, clipboard ? clipboard->types() : nullptr)
                                      : ZResult(kZErrFail);
    lock.lock();
    if (promised.failed()) {
        if (m_currentTransaction == transaction)
            m_currentTransaction = 0;
        return sendStatus(lock, transaction, kStatusPromiseFailed);
    }
    return kZOK;
}

ZResult TLPClipboardServer::handleDataRequest(Lock& lock, uint32_t transaction, TLClipboard* request) {
    ZArray* types = request ? request->types() : nullptr;
    ZRef<MTLClipboardProvider> provider = m_provider;
    ZRef<TLClipboard> clipboard;
    if (!types || types->count() == 0) {
        ZLog(kLogTag, this, kZLogDebug, "requesting entire clipboard.");
        lock.unlock();
        const ZResult r = provider ? provider->copyClipboard(clipboard) : ZResult(kZErrFail);
        lock.lock();
        if (r.failed())
            clipboard = nullptr;
    } else {
        ZLog(kLogTag, this, kZLogDebug, "requesting clipboard with types: %N.", static_cast<const ZObject*>(types));
        ZRef<ZArray> held(types);
        lock.unlock();
        const ZResult r = provider ? provider->copyClipboardWithTypes(held.get(), clipboard) : ZResult(kZErrFail);
        lock.lock();
        if (r.failed())
            clipboard = nullptr;
    }
    if (!clipboard) {
        ZLog(kLogTag, this, kZLogDebug, "clipboard retrieving failed.");
        return sendStatus(lock, transaction, kStatusReadFailed);
    }
    ZLog(kLogTag, this, kZLogDebug, "sending: [%d] Data.", static_cast<int32_t>(transaction));
    ZRef<TLPClipboardMessageData> message = TLPClipboardMessageData::messageWith(transaction, clipboard);
    return sendClipboardMessage(lock, *message);
}

ZResult TLPClipboardServer::handleData(Lock& lock, uint32_t transaction, TLClipboard* clipboard) {
    ZRef<MTLClipboardProvider> provider = m_provider;
    ZRef<TLClipboard> held(clipboard);
    if (!clientAutoSyncLocked()) {
        if (m_isObserveOnly) {
            ZLog(kLogTag, this, kZLogInfo, "observing only: clipboard not set.");
            return sendStatus(lock, transaction, kStatusSetFailed);
        }
        ZLog(kLogTag, this, kZLogDebug, "manual, filling clipboard.");
        lock.unlock();
        const ZResult r = provider ? provider->setClipboard(held.get()) : ZResult(kZErrFail);
        lock.lock();
        removeDataSource(lock);
        return sendStatus(lock, transaction, r.failed() ? kStatusSetFailed : kStatusDone);
    }
    if (transaction != m_currentTransaction) {
        ZLog(kLogTag, this, kZLogWarn, "terminated trx, ignoring.");
        return kZOK;
    }
    ZLog(kLogTag, this, kZLogDebug, "autosync, keeping promise.");
    lock.unlock();
    ZResult r = provider ? provider->keepPromise(this, held.get()) : ZResult(kZErrFail);
    lock.lock();
    const bool notifyUser = m_notifyUser;
    m_notifyUser = false;
    if (m_isLastPromise) {
        ZLog(kLogTag, this, kZLogDebug, "was last promise.");
        m_currentTransaction = 0;
        Z_RETURN_IF_FAILED(sendStatus(lock, transaction, r.failed() ? kStatusPromiseFailed : kStatusDone));
        removeDataSource(lock);
        return kZOK;
    }
    if (r.code() == kTLClipboardKeepIncomplete && m_providerAcceptsIncomplete)
        r = kZOK;
    if (r.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "error while keeping promise, failing.");
        Z_RETURN_IF_FAILED(sendStatus(lock, transaction, kStatusPromiseFailed));
        m_currentTransaction = 0;
        removeDataSource(lock);
    }
    if (notifyUser)
        return sendStatus(lock, transaction, kStatusDone);
    return kZOK;
}

void TLPClipboardServer::performOnRunLoop(void (TLPClipboardServer::*method)()) {
    ZRef<ZRunLoop> loop;
    {
        Lock lock(this->lock());
        loop = m_runLoop;
    }
    if (!loop ||
        loop->performSelector(ZSelector::createWithMethod(this, method), /*runNowIfOnMainThread=*/false).failed())
        (this->*method)();
}

void TLPClipboardServer::clipboardModifiedNotice() { performOnRunLoop(&TLPClipboardServer::clipboardModified); }

void TLPClipboardServer::statusChangedNotice() { performOnRunLoop(&TLPClipboardServer::statusChanged); }

void TLPClipboardServer::clipboardModified() {
    Lock lock(this->lock());
    ZLog(kLogTag, this, kZLogDebug, "cb provider: clipboard modified.");
    if (m_isStopped)
        return;
    if (!clientAutoSyncLocked()) {
        ZLog(kLogTag, this, kZLogDebug, "autosync disabled, ignoring.");
        return;
    }
    ZRef<MTLClipboardProvider> provider = m_provider;
    if (!provider)
        return;
    ZRef<TLClipboard> promises;
    lock.unlock();
    const ZResult r = provider->copyPromises(promises);
    lock.lock();
    ZLog(kLogTag, this, kZLogDebug, "got promises: %N", static_cast<const ZObject*>(promises.get()));
    if (r.failed() || !promises || m_isStopped)
        return;
    ++m_promiseCounter;
    ZRef<ZString> fileURL = ZString::constant(kTLClipboardTypeFileURL);
    if (!clientAcceptsFilesLocked() && promises->entryForType(fileURL.get())) {
        ZLog(kLogTag, this, kZLogDebug, "removing file promise.");
        promises->removeType(fileURL.get());
    }
    ZLog(kLogTag, this, kZLogDebug, "sending: [%d] Promises.", static_cast<int32_t>(m_promiseCounter));
    ZRef<TLPClipboardMessagePromises> message = TLPClipboardMessagePromises::messageWith(m_promiseCounter, promises);
    (void)sendClipboardMessage(lock, *message);  // an encode failure is traced; the next change tries again
}

void TLPClipboardServer::statusChanged() {
    Lock lock(this->lock());
    ZLog(kLogTag, this, kZLogDebug, "cb provider: status changed.");
    if (m_isStopped)
        return;
    (void)sendServerCaps(lock);  // an encode failure is traced; nothing else to do from a notification
}

ZResult TLPClipboardServer::keepPromiseForType(ZString* type, bool isLast, bool notifyUser) {
    Lock lock(this->lock());
    ZLog(kLogTag, this, kZLogDebug, "helper: system requests to keep promise for [%s], isLast: %d, notify user: %d.",
         type ? type->UTF8String() : "NULL", isLast, notifyUser);
    m_isLastPromise = isLast;
    m_notifyUser = notifyUser;
    ZRef<TLClipboard> request = TLClipboard::init();
    if (!request || !type)
        return ZCheckResult(kZErrFail);
    Z_RETURN_IF_FAILED(request->setDataForType(type, nullptr));
    ZLog(kLogTag, this, kZLogDebug, "sending: [%d] DataRequest.", static_cast<int32_t>(m_currentTransaction));
    ZRef<TLPClipboardMessageDataRequest> message =
        TLPClipboardMessageDataRequest::messageWith(m_currentTransaction, request);
    return sendClipboardMessage(lock, *message);
}

ZResult TLPClipboardServer::promiseKeepingCanceled() {
    Lock lock(this->lock());
    ZLog(kLogTag, this, kZLogDebug, "helper: promise keeping canceled.");
    if (m_currentTransaction != 0)
        return sendStatus(lock, m_currentTransaction, kStatusPromiseFailed);
    return kZOK;
}
