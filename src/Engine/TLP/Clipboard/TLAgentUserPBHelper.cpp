#include "Engine/TLP/Clipboard/TLAgentUserPBHelper.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Clipboard/TLClipboard.h"

Z_DEFINE_CLASS_NAME(TLAgentUserPBHelper);

TLAgentUserPBHelper::~TLAgentUserPBHelper() = default;

void* TLAgentUserPBHelper::conformsTo(ZClassName name) {
    return ZConformsToChain<TLAgentUserPBHelper, ZObject, MTLClipboardProvider>(this, name);
}

bool TLAgentUserPBHelper::autoSyncAvailable() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_isAutoSyncAvailable;
}

ZResult TLAgentUserPBHelper::copyClipboardWithTypes(ZArray* types, ZRef<TLClipboard>& out) {
    ZRef<ZMutableDictionary> merged = ZMutableDictionary::dictionary();
    if (!merged)
        return kZErrFail;
    for (uint64_t i = 0; types && i < types->count(); ++i) {
        ZString* type = ZConformsTo<ZString>(types->objectAtIndexUnretained(i));
        if (ZRef<ZDictionary> one = type ? copyDataForType(type) : nullptr)
            Z_RETURN_IF_FAILED(merged->addEntriesFromDictionary(one.get()));
    }
    if (merged->count() == 0)
        return kZErrNotFound;
    ZRef<TLClipboard> clipboard = TLClipboard::init();
    if (!clipboard)
        return kZErrFail;
    Z_RETURN_IF_FAILED(clipboard->setContents(merged.get()));
    out = std::move(clipboard);
    return kZOK;
}
