// Feeds arbitrary bytes, read as a property list, to the cloud agent as one
// gateway action. Nothing may crash, leak or grow without bound, whatever
// kinds the keys hold; the agent runs (its connection server exists) but
// has no gateway, so no request leaves.
#include <cstddef>
#include <cstdint>

#include "Agent/Settings/TLAgentSettings.h"
#include "Agent/Settings/TLAgentSettingsKeys.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/Text/ZString.h"
#include "Service/Cloud/TLAgent.h"

namespace {
void discard(void*, const char*, size_t) {}

TLAgent* sharedAgent() {
    static ZRef<TLAgent> agent = [] {
        ZRef<TLAgent> made = TLAgent::create(nullptr);
        ZRef<TLAgentSettings> settings = TLAgentSettings::create();
        ZMutableDictionary* values = settings->settings();
        ZRef<ZArray> acl = ZArray::arrayWithObject(ZString::stringWithUTF8String("a@example.com").get());
        (void)values->setObjectForKey(acl.get(), ZString::constant(kTLAgentACL).get());  // a list to edit, if it took
        made->sendSettings(settings.get());
        made->start();
        return made;
    }();
    return agent.get();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0), true);
    (void)quiet;
    ZRef<ZObject> root = ZPropertyList::propertyListWithBytes(data, size);
    sharedAgent()->handleAgentAction(nullptr, ZConformsTo<ZDictionary>(root.get()));
    return 0;
}
