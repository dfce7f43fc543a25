// TLVirtualPrinterJobAttributes: what the print system said about one job
// beside its bytes: the format name ("XPS", "XPS+PDF", "PDF", "PS" or
// "UNDEFINED"), the job's name and label, and the header values this side
// copies without using.
//
// Written once by the job intake before the job is handed out; read-only
// afterwards, so any thread may read it.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZString;

class TLVirtualPrinterJobAttributes : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<TLVirtualPrinterJobAttributes> create();
    void* conformsTo(ZClassName name) override;

    ZRef<ZString> formatName;
    ZRef<ZString> jobName;
    ZRef<ZString> label;
    uint32_t headerValue = 0;  // the header's value at offset 482
    int32_t fixedValue0 = 97;
    int32_t fixedValue1 = 1;
    int32_t fixedValue2 = 2;
    bool isFlagSet = false;  // the header's flag at offset 17

protected:
    TLVirtualPrinterJobAttributes() = default;
    ~TLVirtualPrinterJobAttributes() override;
};
