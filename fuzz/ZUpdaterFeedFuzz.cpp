// Arbitrary bytes as an update feed: parsed for its item as the updater
// parses it, then every field the updater reads decoded as it decodes it (the
// build and length numbers, the installer's file name, the signature text,
// verified against a small installer with the built-in key). Nothing may
// crash, hang or leak, and no feed holds the private half of that key, so a
// signature that verifies must never appear.
#include <cstddef>
#include <cstdint>

#include "Shared/Update/ZUpdater.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

void discard(void*, const char*, size_t) {}

ZRef<ZString> field(const ZDictionary* dictionary, const char* name) {
    return dictionary ? dictionary->objectForKeyOfClass<ZString>(ZString::constant(name).get()) : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0), true);
    (void)quiet;
    ZRef<ZData> feed = ZData::dataWithBytes(data, size);
    ZRef<ZDictionary> item;
    if (ZUpdater::itemOfFeed(feed.get(), item) != 0)
        return 0;
    ZRef<ZDictionary> enclosure = item->objectForKeyOfClass<ZDictionary>(ZString::constant("enclosure").get());
    (void)ZUpdater::integerValue(field(enclosure.get(), "sparkle:version").get());  // any value is fine
    (void)ZUpdater::integerValue(field(enclosure.get(), "length").get());
    const std::string name = ZUpdater::installerFileName(field(enclosure.get(), "url").get());
    if (name.empty() || name.find('/') != std::string::npos || name[0] == '.')
        __builtin_trap();
    ZRef<ZString> signature = field(enclosure.get(), "sparkle:dsaSignature");
    const std::string text = signature && signature->UTF8String() ? signature->UTF8String() : "";
    if (ZUpdater::decodeSignature(text).size() > text.size())
        __builtin_trap();
    static const char kInstaller[] = "installer";
    ZRef<ZData> installer = ZData::dataWithBytes(kInstaller, sizeof kInstaller - 1);
    if (ZUpdater::verifySignature(installer.get(), signature.get(), ZUpdater::builtInPublicKeyPEM()))
        __builtin_trap();
    return 0;
}
