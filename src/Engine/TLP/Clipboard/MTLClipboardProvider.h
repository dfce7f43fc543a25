// MTLClipboardProvider: the local clipboard as the clipboard channels see
// it: what it offers, reading and replacing it, and the bookkeeping of the
// types a viewer promised (which data source delivers them when a local
// program pastes). One provider serves every clipboard channel of the
// process.
//
// Observers: the channels add selectors to the two lists and remove every
// selector of their own when they stop; the provider fires the modified
// list when the local clipboard changed and the status list when its
// capabilities changed.
//
// Threads: every operation may come from any thread; the provider never
// holds its own lock while calling a data source.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class MTLClipboardPromiseKeeperDataSource;
class TLClipboard;
class ZArray;
class ZCallbackList;

class MTLClipboardProvider : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // Local changes can be reported (auto sync).
    virtual bool autoSyncAvailable() = 0;
    // The clipboard can be read and replaced on request.
    virtual bool getSetAvailable() = 0;
    // Types can be promised and delivered later.
    virtual bool supportsPromises() = 0;
    // A keep result of kTLClipboardKeepIncomplete for a non-final type
    // counts as success.
    virtual bool acceptsIncompleteKeep() = 0;

    // Replaces the local clipboard with the snapshot's types that have data.
    virtual ZResult setClipboard(TLClipboard* clipboard) = 0;
    // Promises the types on the local clipboard, to be delivered by the data
    // source; a data source other than the current one first has the
    // current one's promises cancelled.
    virtual ZResult makePromise(MTLClipboardPromiseKeeperDataSource* dataSource, ZArray* types) = 0;
    // Delivers the data of the types asked for.
    virtual ZResult keepPromise(MTLClipboardPromiseKeeperDataSource* dataSource, TLClipboard* clipboard) = 0;
    // Drops the promises when the data source is the current one.
    virtual ZResult removeDataSource(MTLClipboardPromiseKeeperDataSource* dataSource) = 0;
    // The local clipboard with data / its types without data / the named
    // types with data. A failure or an empty out when there is none.
    virtual ZResult copyClipboard(ZRef<TLClipboard>& out) = 0;
    virtual ZResult copyPromises(ZRef<TLClipboard>& out) = 0;
    virtual ZResult copyClipboardWithTypes(ZArray* types, ZRef<TLClipboard>& out) = 0;

    virtual ZCallbackList& modifiedObservers() = 0;
    virtual ZCallbackList& statusObservers() = 0;
};

// The keep result of a delivery that was not complete.
inline constexpr int32_t kTLClipboardKeepIncomplete = -6;
