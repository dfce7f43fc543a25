// Arbitrary bytes as a settings file to import: parsed and validated with the
// agent's defaults. Nothing may crash, hang or leak; an import either gives
// a result and no error, or an error and no result, and its line is -1 or the
// number of a line of the input. A result always says how the computer is
// reached and how the settings are locked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Shared/App/TLAgentDefaultsAgent.h"
#include "Shared/Settings/TLASettingsManager.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLogger.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

void discard(void*, const char*, size_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0),
                         ZLogger::shared()->setDebugOutput(nullptr), ZLogger::shared()->setMemoryOutputCapacity(0),
                         true);
    (void)quiet;
    static ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();

    ZRef<ZData> input = ZData::dataWithBytes(data, size);
    ZRef<TLASettingsManager> manager = TLASettingsManager::create();
    ZRef<ZMutableDictionary> result = manager->importFromData(input.get(), defaults.get());
    if ((result == nullptr) == (manager->lastError() == nullptr))
        abort();
    int64_t line = manager->lastErrorLine();
    uint64_t lines = 1;
    for (size_t i = 0; i < size; ++i)
        lines += data[i] == '\n';
    if (line != -1 && (line < 1 || static_cast<uint64_t>(line) > lines || result))
        abort();
    if (!result)
        return 0;
    for (const char* required : {kTLAgentSettingEnableCloudConnections, kTLAgentSettingEnableDirectConnections,
                                 kTLAgentSettingPasswordType}) {
        if (!result->objectForKey(ZString::constant(required).get()))
            abort();
    }
    // The result exports again without trouble.
    manager->setSettings(result.get());
    if (!manager->exportData())
        abort();
    return 0;
}
