// TLAgentUserPBHelperX11: the clipboard provider over the X11 clipboard
// bridge ("TLClipboardHelper"). It keeps the bookkeeping of the viewer's
// promises: the types promised on the clipboard and not yet asked for, the
// types a pasting program asked for whose data the data source is fetching,
// and which data source (a clipboard channel) delivers them. A foreign
// clipboard change, another data source's promises, a keep that finds the
// clipboard taken by another program, or a paste without a data source end
// every promise at once, and the data source hears promiseKeepingCanceled.
//
// Invariant: a type is in at most one of the two lists; both are empty
// whenever there is no data source.
//
// Threads: any; systemRequestsPromisedType and the change notification come
// on the bridge's thread. m_lock (the base's) guards the lists and the data
// source and is never held while calling the bridge or a data source.
#pragma once

#include <string>
#include <vector>

#include "Engine/TLP/Clipboard/MSystemClipboardPromiseKeeperDataSource.h"
#include "Engine/TLP/Clipboard/TLAgentUserPBHelper.h"

class MTLClipboardBridge;
class ZNotification;
class ZNotificationCenter;

class TLAgentUserPBHelperX11 : public TLAgentUserPBHelper, public MSystemClipboardPromiseKeeperDataSource {
    Z_DECLARE_CLASS();

public:
    // The registry's creator: over the shared bridge and the default center.
    static ZRef<ZObject> create();
    // Over the given bridge (retained; null answers every request with a
    // failure), listening on the center for the change notification.
    static ZRef<TLAgentUserPBHelperX11> createWithBridge(MTLClipboardBridge* bridge, ZNotificationCenter* center);

    void* conformsTo(ZClassName name) override;

    bool getSetAvailable() override { return true; }
    bool supportsPromises() override { return true; }
    ZResult setClipboard(TLClipboard* clipboard) override;
    ZResult makePromise(MTLClipboardPromiseKeeperDataSource* source, ZArray* types) override;
    ZResult keepPromise(MTLClipboardPromiseKeeperDataSource* source, TLClipboard* clipboard) override;
    ZResult removeDataSource(MTLClipboardPromiseKeeperDataSource* source) override;
    ZResult copyClipboard(ZRef<TLClipboard>& out) override;
    ZResult copyPromises(ZRef<TLClipboard>& out) override;
    ZRef<ZDictionary> copyDataForType(ZString* type) override;
    ZResult forgetDataSource(MTLClipboardPromiseKeeperDataSource* source) override;

    // MSystemClipboardPromiseKeeperDataSource.
    bool systemRequestsPromisedType(ZString* type) override;
    void forgetPromises() override;

    // The change notification: drops every promise, then tells the observers.
    void clipboardChanged(ZNotification* notification);

protected:
    TLAgentUserPBHelperX11() = default;
    ~TLAgentUserPBHelperX11() override;

private:
    using Lock = std::unique_lock<std::mutex>;
    // Empties the clipboard of our promises, clears both lists and tells
    // the data source, which is dropped; the lock is let go for the calls.
    void cancelPromisesLocked(Lock& lock);
    // The bridge's snapshot of the clipboard; kZErrFail without one.
    ZResult copyFromBridge(bool withData, ZRef<TLClipboard>& out);

    ZRef<MTLClipboardBridge> m_bridge;
    ZRef<ZNotificationCenter> m_center;
    std::vector<std::string> m_promisedTypes;  // promised, not yet asked for
    std::vector<std::string> m_pendingTypes;   // asked for, data on its way
};
