// TLAgentUserPBHelper: the platform-neutral part of the clipboard provider:
// the two observer lists, the auto-sync answer, the data source whose
// promises are held, and reading named types one by one. A platform class
// derives from it and registers under this name; the channels share the
// registry's one instance.
//
// Threads: any. m_lock guards m_isAutoSyncAvailable, m_dataSource and the
// members of derived classes; it is never held while calling out.
#pragma once

#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"
#include "Engine/TLP/Clipboard/MTLClipboardPromiseKeeperDataSource.h"
#include "Engine/TLP/Clipboard/MTLClipboardProvider.h"

class ZDictionary;

class TLAgentUserPBHelper : public ZObject, public MTLClipboardProvider {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override;

    // One type as {type: {"data": bytes}}, or null.
    virtual ZRef<ZDictionary> copyDataForType(ZString* type) = 0;
    // Drops the promises when the data source is the current one (also when
    // both are null).
    virtual ZResult forgetDataSource(MTLClipboardPromiseKeeperDataSource* source) = 0;

    bool autoSyncAvailable() override;
    bool getSetAvailable() override { return false; }
    bool supportsPromises() override { return false; }
    bool acceptsIncompleteKeep() override { return false; }
    // Each type's copyDataForType merged into one snapshot; kZErrNotFound
    // when none gave data.
    ZResult copyClipboardWithTypes(ZArray* types, ZRef<TLClipboard>& out) override;
    ZCallbackList& modifiedObservers() override { return m_modifiedObservers; }
    ZCallbackList& statusObservers() override { return m_statusObservers; }

protected:
    TLAgentUserPBHelper() = default;
    ~TLAgentUserPBHelper() override;

    ZCallbackList m_modifiedObservers;
    ZCallbackList m_statusObservers;  // never fired by the platform classes
    std::mutex m_lock;                // see the class comment
    bool m_isAutoSyncAvailable = false;
    ZRef<MTLClipboardPromiseKeeperDataSource> m_dataSource;
};
