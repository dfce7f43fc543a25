// Feeds arbitrary bytes, read as a property list, to the cloud agent as one
// gateway action. Nothing may crash, leak or grow without bound, whatever
// kinds the keys hold; the agent runs (its connection server exists) and
// its gateway is a local port where nobody listens, so no request leaves
// the machine and no name is looked up: a lookup still in flight when the
// leak check runs would make the outcome depend on the network.
#include <cstddef>
#include <cstdint>

#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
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
        (void)values->setObjectForKey(ZString::stringWithUTF8String("https://127.0.0.1:9/").get(),
                                      ZString::constant(kTLAgentSettingGSURL1New).get());  // else the gateway on the internet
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
