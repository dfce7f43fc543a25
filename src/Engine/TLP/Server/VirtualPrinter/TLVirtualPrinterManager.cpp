#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterManager.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(TLVirtualPrinterManager);

ZRef<TLVirtualPrinterManager> TLVirtualPrinterManager::sharedManager() {
    return ZSharedInstance<TLVirtualPrinterManager>();
}

void* TLVirtualPrinterManager::conformsTo(ZClassName name) {
    return ZConformsToChain<TLVirtualPrinterManager, ZObject>(this, name);
}

bool TLVirtualPrinterManager::isValidPrinterName(const std::string& name) {
    if (name.empty() || name.size() > kMaxPrinterName || name[0] == '-')
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
              c == '-'))
            return false;
    return true;
}

ZResult TLVirtualPrinterManager::addNewPrinter(const ZString* systemName, const ZString* humanName, bool& isCreated) {
    isCreated = false;
    return addPrinter(systemName, humanName);
}
