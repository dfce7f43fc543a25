#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterManager.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(TLVirtualPrinterManager);

ZRef<TLVirtualPrinterManager> TLVirtualPrinterManager::sharedManager() {
    return ZSharedInstance<TLVirtualPrinterManager>();
}

void* TLVirtualPrinterManager::conformsTo(ZClassName name) {
    return ZConformsToChain<TLVirtualPrinterManager, ZObject>(this, name);
}
