#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterJobAttributes.h"

#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(TLVirtualPrinterJobAttributes);

ZRef<TLVirtualPrinterJobAttributes> TLVirtualPrinterJobAttributes::create() {
    return ZRef<TLVirtualPrinterJobAttributes>(new (std::nothrow) TLVirtualPrinterJobAttributes());
}

TLVirtualPrinterJobAttributes::~TLVirtualPrinterJobAttributes() = default;

void* TLVirtualPrinterJobAttributes::conformsTo(ZClassName name) {
    return ZConformsToChain<TLVirtualPrinterJobAttributes, ZObject>(this, name);
}
