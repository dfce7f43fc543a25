#include "Agent/App/Wx/TLAgentTranslationTables.h"

#include <cstring>

#include "ArborFoundation/Data/ZData.h"

// TELVANE_LOCALIZATION_DIR (set by the build) holds the tables
// "<name>.strings"; each is placed in read-only data between a start and an
// end symbol of this file.
#define TL_TABLE(name)                                                         \
    asm(".section .rodata\n"                                                   \
        ".balign 2\n"                                                          \
        "tlAgentTable_" #name "_start:\n"                                      \
        ".incbin \"" TELVANE_LOCALIZATION_DIR "/" #name ".strings\"\n"         \
        "tlAgentTable_" #name "_end:\n"                                        \
        ".previous\n");                                                        \
    extern "C" const unsigned char tlAgentTable_##name##_start[];              \
    extern "C" const unsigned char tlAgentTable_##name##_end[]

TL_TABLE(de);
TL_TABLE(en);
TL_TABLE(ru);
TL_TABLE(zh_TW);

ZRef<ZData> TLAgentTranslationTable(const char* language) {
    struct Table {
        const char* name;
        const unsigned char* start;
        const unsigned char* end;
    };
    static const Table kTables[] = {
        {"de", tlAgentTable_de_start, tlAgentTable_de_end},
        {"en", tlAgentTable_en_start, tlAgentTable_en_end},
        {"ru", tlAgentTable_ru_start, tlAgentTable_ru_end},
        {"zh_TW", tlAgentTable_zh_TW_start, tlAgentTable_zh_TW_end},
    };
    for (const Table& table : kTables) {
        if (language && std::strcmp(language, table.name) == 0)
            return ZData::dataWithBytesNoCopyFreeWhenDone(const_cast<unsigned char*>(table.start),
                                                          static_cast<size_t>(table.end - table.start),
                                                          /*freeWhenDone=*/false);
    }
    return nullptr;
}
