// TLPClipboardServer: the channel module of "CLIPBOARD", which keeps the
// local clipboard and the viewer's in step through a clipboard provider.
//
// Modes, chosen by the viewer's capabilities ("autoSyncAvailable"):
// - auto sync: each local change is announced as promised types (a promises
//   message numbered from 1); the viewer's own promises are handed to the
//   provider, and the data of one type is asked of the viewer when a local
//   program pastes it;
// - manual: the viewer reads the clipboard with a data request and replaces
//   it with a data message.
// A connection that may only observe never writes the local clipboard: its
// promises are refused (status 2) and its manual data too (status 1).
//
// Messages (field 0 the code): 0 client caps, 1 server caps, 2 promises, 3
// data request, 4 data, 5 status; received 1, 5 and unknown codes fail with
// kZErrFail. Status values: 0 done, 1 setting the clipboard failed, 2
// promises refused or not kept, 6 the clipboard could not be read.
//
// Threads: handleMessage runs on the transport's reader thread under the
// module lock; provider notifications run on the channel's run loop;
// keepPromiseForType and promiseKeepingCanceled come from the provider's
// threads. Each entry point takes the module lock, and every call into the
// provider is made with it released (the provider may call back).
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Clipboard/MTLClipboardPromiseKeeperDataSource.h"
#include "Engine/TLP/Server/TLPServerModule.h"

class MDataCoding;
class MTLClipboardProvider;
class TLClipboard;
class ZBinaryEncoder;
class ZDictionary;
class ZOutputStream;
class ZRunLoop;

class TLPClipboardServer : public TLPServerModule, public MTLClipboardPromiseKeeperDataSource {
    Z_DECLARE_CLASS();

public:
    // The status codes of message 5.
    static constexpr uint8_t kStatusDone = 0;
    static constexpr uint8_t kStatusSetFailed = 1;
    static constexpr uint8_t kStatusPromiseFailed = 2;
    static constexpr uint8_t kStatusReadFailed = 6;

    static ZRef<ZObject> create();
    void* conformsTo(ZClassName name) override;

    // Service names of at least 9 bytes beginning with "CLIPBOARD".
    bool acceptsChannel(int64_t channel, const uint8_t* serviceName, uint64_t length) override;
    bool requiresAuthentication() override { return true; }
    ZResult handleMessage(Lock& lock, const uint8_t* bytes, uint64_t length) override;
    // Takes the channel's output, the run loop and the provider (the server
    // parameters' clipboard delegate, else the shared "TLAgentUserPBHelper")
    // and observes the provider. Without a provider every request fails.
    void start(TLPChannelParams* params) override;
    // Gives up the promises, stops observing and cancels the channel output.
    void stop() override;

    // MTLClipboardPromiseKeeperDataSource.
    ZResult keepPromiseForType(ZString* type, bool isLast, bool notifyUser) override;
    ZResult promiseKeepingCanceled() override;

    // Provider notifications; performed on the channel's run loop.
    void clipboardModified();
    void statusChanged();

protected:
    TLPClipboardServer();
    ~TLPClipboardServer() override;

private:
    // Encodes the message and sends it; the encode result.
    ZResult sendClipboardMessage(Lock& lock, MDataCoding& message);
    ZResult sendServerCaps(Lock& lock);
    ZResult sendStatus(Lock& lock, uint32_t transaction, uint8_t status);
    ZResult handleDataRequest(Lock& lock, uint32_t transaction, TLClipboard* clipboard);
    ZResult handleData(Lock& lock, uint32_t transaction, TLClipboard* clipboard);
    ZResult handlePromises(Lock& lock, uint32_t transaction, TLClipboard* clipboard);
    void setClientCaps(Lock& lock, ZDictionary* capabilities);
    bool clientAutoSyncLocked() const;
    bool clientAcceptsFilesLocked() const;
    // Called by the provider's observer lists: queue the notification on
    // the run loop (or run it at once without one).
    void clipboardModifiedNotice();
    void statusChangedNotice();
    void performOnRunLoop(void (TLPClipboardServer::*method)());
    // The provider's removeDataSource with the lock released.
    void removeDataSource(Lock& lock);

    // Everything below is guarded by the module lock.
    int64_t m_channel = -1;
    ZRef<ZRunLoop> m_runLoop;
    ZRef<ZBinaryEncoder> m_encoder;       // its data is the outgoing message buffer
    ZRef<MTLClipboardProvider> m_provider;
    ZRef<ZOutputStream> m_channelOutput;  // cancelled at stop
    ZRef<ZDictionary> m_clientCaps;
    uint32_t m_promiseCounter = 0;        // the number of the last promises message sent
    uint32_t m_currentTransaction = 0;    // the viewer's promises now kept; 0 = none
    bool m_isLastPromise = true;
    bool m_notifyUser = false;
    bool m_providerAcceptsIncomplete = false;
    bool m_isObserveOnly = false;         // the connection may not write the local clipboard
    bool m_isStopped = false;
};
