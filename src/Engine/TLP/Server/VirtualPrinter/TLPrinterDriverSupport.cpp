#include "Engine/TLP/Server/VirtualPrinter/TLPrinterDriverSupport.h"

Z_DEFINE_CLASS_NAME(TLPrinterDriverSupport);

void* TLPrinterDriverSupport::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPrinterDriverSupport, ZObject>(this, name);
}

bool TLPrinterDriverSupport::parseVersion(const char* text, uint64_t& version) {
    if (!text)
        return false;
    uint64_t combined = 0;
    for (int part = 0; part < 4; ++part) {
        uint32_t number = 0;
        int digits = 0;
        for (; *text >= '0' && *text <= '9'; ++text, ++digits) {
            number = number * 10 + static_cast<uint32_t>(*text - '0');
            if (number > 0xFFFF)
                return false;  // a part is 16 bits
        }
        if (digits == 0)
            return false;
        combined = combined << 16 | number;
        if (*text != '\0')
            ++text;  // one separator character
        else if (part < 3)
            return false;
    }
    version = combined;
    return true;
}
