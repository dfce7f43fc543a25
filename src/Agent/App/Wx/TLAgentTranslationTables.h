// The agent's built-in translation tables ("de", "en", "ru", "zh_TW"): the
// UTF-16 tables of resources/Localization, compiled into the program.
#pragma once

#include "ArborFoundation/Core/ZRef.h"

class ZData;

// The named table's bytes (not copied), or null for any other name.
ZRef<ZData> TLAgentTranslationTable(const char* language);
