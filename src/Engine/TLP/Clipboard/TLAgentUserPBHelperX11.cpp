#include "Engine/TLP/Clipboard/TLAgentUserPBHelperX11.h"

#include <algorithm>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Notifications/ZNotification.h"
#include "ArborFoundation/Notifications/ZNotificationCenter.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Clipboard/MTLClipboardBridge.h"
#include "Engine/TLP/Clipboard/TLClipboard.h"

Z_DEFINE_CLASS_NAME(TLAgentUserPBHelperX11);
Z_REGISTER_IMPLEMENTATION(TLAgentUserPBHelperX11, TLAgentUserPBHelper, &TLAgentUserPBHelperX11::create, 1);

namespace {

constexpr char kLogTag[] = "PBHelperX11";

std::string joined(const std::vector<std::string>& types) {
    std::string out;
    for (const std::string& type : types)
        out += (out.empty() ? "" : ", ") + type;
    return out;
}

bool contains(const std::vector<std::string>& types, const std::string& type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

}  // namespace

ZRef<ZObject> TLAgentUserPBHelperX11::create() {
    ZRef<ZObject> bridge = ZClassFactory::shared()->sharedInstance(/*byIdentity=*/false, kTLClipboardBridgeName);
    ZRef<TLAgentUserPBHelperX11> helper =
        createWithBridge(ZConformsTo<MTLClipboardBridge>(bridge.get()), ZNotificationCenter::defaultCenter().get());
    return ZRef<ZObject>(helper.get());
}

ZRef<TLAgentUserPBHelperX11> TLAgentUserPBHelperX11::createWithBridge(MTLClipboardBridge* bridge,
                                                                       ZNotificationCenter* center) {
    ZRef<TLAgentUserPBHelperX11> helper(new TLAgentUserPBHelperX11());
    helper->m_bridge.reset(bridge);
    if (!bridge) {
        ZLog(kLogTag, helper.get(), kZLogWarn, "no clipboard bridge.");
        return helper;
    }
    if (bridge->startListening().ok() && center) {
        helper->m_center.reset(center);
        center->addObserver(ZSelector::createWithMethod(helper.get(), &TLAgentUserPBHelperX11::clipboardChanged),
                            ZString::constant(kTLLocalPasteboardModified).get(), nullptr);
    }
    const bool isListening = bridge->isListening();
    {
        std::lock_guard<std::mutex> guard(helper->m_lock);
        helper->m_isAutoSyncAvailable = isListening;
    }
    bridge->setPromiseDataSource(helper.get());
    return helper;
}

TLAgentUserPBHelperX11::~TLAgentUserPBHelperX11() {
    ZLog(kLogTag, this, kZLogDebug, "dtor.");
    if (m_center)
        m_center->removeObserver(this, nullptr, nullptr);
    if (m_bridge)
        m_bridge->setPromiseDataSource(nullptr);
}

void* TLAgentUserPBHelperX11::conformsTo(ZClassName name) {
    return ZConformsToChain<TLAgentUserPBHelperX11, TLAgentUserPBHelper, MSystemClipboardPromiseKeeperDataSource>(
        this, name);
}

void TLAgentUserPBHelperX11::cancelPromisesLocked(Lock& lock) {
    if (!m_promisedTypes.empty() || !m_pendingTypes.empty()) {
        ZRef<MTLClipboardBridge> bridge = m_bridge;
        lock.unlock();
        if (bridge)
            bridge->cancelPromisesAndEmpty(/*wakeRenderer=*/true);
        lock.lock();
    }
    m_promisedTypes.clear();
    m_pendingTypes.clear();
    if (ZRef<MTLClipboardPromiseKeeperDataSource> source = std::move(m_dataSource)) {
        lock.unlock();
        (void)source->promiseKeepingCanceled();  // the channel tells its viewer; nothing to do here either way
        lock.lock();
    }
}

ZResult TLAgentUserPBHelperX11::forgetDataSource(MTLClipboardPromiseKeeperDataSource* source) {
    Lock lock(m_lock);
    if (source == m_dataSource.get())
        cancelPromisesLocked(lock);
    return kZOK;
}

ZResult TLAgentUserPBHelperX11::removeDataSource(MTLClipboardPromiseKeeperDataSource* source) {
    return forgetDataSource(source);
}

void TLAgentUserPBHelperX11::forgetPromises() {
    Lock lock(m_lock);
    ZLog(kLogTag, this, kZLogDebug, "forgetting promises.");
    cancelPromisesLocked(lock);
}

void TLAgentUserPBHelperX11::clipboardChanged(ZNotification*) {
    ZRef<MTLClipboardPromiseKeeperDataSource> current;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ZLog(kLogTag, this, kZLogDebug, "clipboard modified.");
        current = m_dataSource;
    }
    // A foreign change ends every promise.
    (void)forgetDataSource(current.get());  // always kZOK
    m_modifiedObservers.fire();
}

ZResult TLAgentUserPBHelperX11::setClipboard(TLClipboard* clipboard) {
    return m_bridge ? m_bridge->fillClipboard(clipboard) : ZResult(kZErrFail);
}

ZResult TLAgentUserPBHelperX11::copyFromBridge(bool withData, ZRef<TLClipboard>& out) {
    ZRef<TLClipboard> clipboard = m_bridge ? m_bridge->copyClipboard(withData) : nullptr;
    if (!clipboard)
        return kZErrFail;
    out = std::move(clipboard);
    return kZOK;
}

ZResult TLAgentUserPBHelperX11::copyClipboard(ZRef<TLClipboard>& out) { return copyFromBridge(/*withData=*/true, out); }

ZResult TLAgentUserPBHelperX11::copyPromises(ZRef<TLClipboard>& out) { return copyFromBridge(/*withData=*/false, out); }

ZRef<ZDictionary> TLAgentUserPBHelperX11::copyDataForType(ZString* type) {
    return m_bridge ? m_bridge->dataForType(type) : nullptr;
}

ZResult TLAgentUserPBHelperX11::makePromise(MTLClipboardPromiseKeeperDataSource* source, ZArray* types) {
    Lock lock(m_lock);
    ZLog(kLogTag, this, kZLogDebug, "dataSource {%p} wants to make promise.", static_cast<const void*>(source));
    if (source != m_dataSource.get()) {
        // The earlier data source hears that its promises are gone first.
        cancelPromisesLocked(lock);
        m_dataSource.reset(source);
    }
    m_promisedTypes.clear();
    m_pendingTypes.clear();
    ZRef<MTLClipboardBridge> bridge = m_bridge;
    lock.unlock();
    ZRef<ZArray> promised = bridge ? bridge->promiseTypes(types) : nullptr;
    lock.lock();
    if (!promised || promised->count() == 0)
        return kZErrFail;
    for (uint64_t i = 0; i < promised->count(); ++i)
        if (auto* type = ZConformsTo<ZString>(promised->objectAtIndexUnretained(i)))
            m_promisedTypes.push_back(type->UTF8String());
    return kZOK;
}

ZResult TLAgentUserPBHelperX11::keepPromise(MTLClipboardPromiseKeeperDataSource* source, TLClipboard* clipboard) {
    Lock lock(m_lock);
    ZLog(kLogTag, this, kZLogDebug, "dataSource {%p} wants to keep promise.", static_cast<const void*>(source));
    if (m_pendingTypes.empty())
        return kZOK;
    ZLog(kLogTag, this, kZLogDebug, "keeping promise for types: [%s].", joined(m_pendingTypes).c_str());
    ZRef<MTLClipboardBridge> bridge = m_bridge;
    const std::vector<std::string> pending = m_pendingTypes;
    lock.unlock();
    ZResult result = kZErrFail;
    if (bridge && pending.size() == 1)
        result = bridge->fillPromisedType(clipboard, ZString::stringWithUTF8String(pending[0].c_str()).get());
    else if (bridge)
        result = bridge->fillClipboard(clipboard);
    lock.lock();
    if (result.failed()) {
        if (result.code() == kTLClipboardNotOwned) {
            ZLog(kLogTag, this, kZLogInfo, "don't own clipboard, cancel promises.");
            cancelPromisesLocked(lock);
            result = kZErrFail;
        } else {
            ZLog(kLogTag, this, kZLogInfo, "failed to keep promises.");
        }
        // What was asked for can be asked for again.
        for (const std::string& type : m_pendingTypes)
            if (!contains(m_promisedTypes, type))
                m_promisedTypes.push_back(type);
    }
    m_pendingTypes.clear();
    return result;
}

bool TLAgentUserPBHelperX11::systemRequestsPromisedType(ZString* type) {
    Lock lock(m_lock);
    const std::string name = type ? type->UTF8String() : "NULL";
    ZLog(kLogTag, this, kZLogDebug, "system requests to keep promise with content type: [%s].", name.c_str());
    auto promised = std::find(m_promisedTypes.begin(), m_promisedTypes.end(), name);
    if (type && promised != m_promisedTypes.end()) {
        if (!m_dataSource) {
            ZLog(kLogTag, this, kZLogWarn, "no dataSource, canceling!");
            cancelPromisesLocked(lock);
            return false;
        }
        m_promisedTypes.erase(promised);
        m_pendingTypes.push_back(name);
        const bool isLast = m_promisedTypes.empty();
        ZRef<MTLClipboardPromiseKeeperDataSource> source = m_dataSource;
        lock.unlock();
        (void)source->keepPromiseForType(type, isLast, /*notifyUser=*/true);  // a failed send shows on the channel
        return true;
    }
    if (type && contains(m_pendingTypes, name)) {
        ZLog(kLogTag, this, kZLogDebug, "in pending, already requested data.");
        return false;
    }
    ZLog(kLogTag, this, kZLogDebug, "old promises requested (not in promised or pending), emptying clipboard");
    ZRef<MTLClipboardBridge> bridge = m_bridge;
    lock.unlock();
    if (bridge)
        bridge->cancelPromisesAndEmpty(/*wakeRenderer=*/false);
    return false;
}
