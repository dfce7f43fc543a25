#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterSystem.h"

Z_DEFINE_CLASS_NAME(TLVirtualPrinterSystem);

void* TLVirtualPrinterSystem::conformsTo(ZClassName name) {
    return ZConformsToChain<TLVirtualPrinterSystem, ZObject>(this, name);
}
