// MTLClipboardBridge: the system clipboard as the clipboard provider uses
// it: reading it into snapshots, filling it, promising types whose data is
// delivered when a program pastes, and reporting foreign changes as the
// notification "TLLocalPasteboardModified" of the default center. The
// process's bridge is the registry's shared instance of "TLClipboardHelper".
//
// Results of the writers: kZOK; kZErrFail; kTLClipboardNotOwned when the
// clipboard now belongs to another program; kTLClipboardNoSnapshot for a
// null snapshot.
//
// Threads: any; the bridge never holds its lock while calling the promise
// data source.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class MSystemClipboardPromiseKeeperDataSource;
class TLClipboard;
class ZArray;
class ZDictionary;
class ZString;

inline constexpr char kTLClipboardBridgeName[] = "TLClipboardHelper";
inline constexpr char kTLLocalPasteboardModified[] = "TLLocalPasteboardModified";
inline constexpr int32_t kTLClipboardNotOwned = -3;
inline constexpr int32_t kTLClipboardNoSnapshot = -5;

class MTLClipboardBridge : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // Starts reporting foreign changes; kZErrFail when it cannot.
    virtual ZResult startListening() = 0;
    virtual bool isListening() = 0;
    // Who is asked for promised data (not retained; null to forget).
    virtual void setPromiseDataSource(MSystemClipboardPromiseKeeperDataSource* source) = 0;
    // Takes the clipboard and promises the first fitting of the offered
    // types for each kind (image, text, RTF): the types promised, or null
    // when the clipboard could not be taken.
    virtual ZRef<ZArray> promiseTypes(ZArray* offered) = 0;
    // Ends a waiting paste (when wakeRenderer) and empties the clipboard
    // when the bridge owns it.
    virtual void cancelPromisesAndEmpty(bool wakeRenderer) = 0;
    // The clipboard's types, with or without their data; null when it
    // cannot be read.
    virtual ZRef<TLClipboard> copyClipboard(bool withData) = 0;
    // {type: {"data": bytes}} for one type, or null.
    virtual ZRef<ZDictionary> dataForType(ZString* type) = 0;
    virtual ZResult fillClipboard(TLClipboard* clipboard) = 0;
    // Answers the waiting paste of the type with the snapshot's data.
    virtual ZResult fillPromisedType(TLClipboard* clipboard, ZString* type) = 0;
};
