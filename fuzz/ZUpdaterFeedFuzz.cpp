// Arbitrary bytes as an update feed: parsed for its item as the updater
// parses it, then every field the updater reads decoded as it decodes it (the
// build and length numbers, the installer's file name, the signature text,
// verified against a small installer). Nothing may crash, hang or leak, and a
// signature that verifies with no key the feed controls must never appear.
#include <cstddef>
#include <cstdint>

#include "Agent/Update/ZUpdater.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

void discard(void*, const char*, size_t) {}

// A well-formed DSA public key (p 2048, q 160 bits) no feed holds the
// private half of.
constexpr const char kKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIDOjCCAi0GByqGSM44BAEwggIgAoIBAQCBJ1Z3dmFVALRgHkM8jzu5uQcX5mct\n"
    "TfJIXAhpVJCNrUl2qZXXLKtyspvqgedCuRw8lDYAoXXGTR5IGXfP0/b7gmmx5sS1\n"
    "oL3RTX5jT3IOYm1pHSMBZUShh+4T40tykHnqQmR3Kn35flnG/uHuO3Kzh0sksQPl\n"
    "OdMFqvy1PY55DdnR63X6+fmiL5naGZZbtRpqTeJOXzFo/Botrsn9EKGdzAoXLxeV\n"
    "MWtZMtqFYtubeB7ckh9HuvwQiD0WYEf/JCI5vrS4LD43YFgfUfDc/J0EUM8KfEEu\n"
    "g3ntISMlcUXPo496CymtZKSu7v9GRGTmQAAjY3FtqporC43t6Dp0Y2ObAhUA/sSD\n"
    "X4/z251ABXEkZJWzobVPxaECggEAFSWJNJz0c7WEgDrI8Gq0H9fJ2LNUrLqHAQPi\n"
    "wrM1aXyfBqtSSO482Rw8funpkFDMg2N40s813yTlznGWmi66x/UNu21VNHWjqjU8\n"
    "A6ujhEjXVsl9rY9rPHoWMo6G5Bbyx0M5Az7XP8LkzW2p+lT66JnO/8DKp94VR4di\n"
    "SVgzrllv8TX0NhkNXM8qq224c6TbDfyWV2pBKSJLR0K/JiijpXDFYcSdBUPrUnIu\n"
    "e80yjsEr4tl191pJ4BUFr6OnQOrLNB15R4IZx79tbrk165+r09QfkRQpuoT0ciE8\n"
    "xUAHzZg8yd+GsqJCgdqm5Ouk+7YBf5hpHwfuIdcNK9AiZdllrAOCAQUAAoIBAA5m\n"
    "dQqqfnp3hRzcKNmyf070I0ZtDOsM4AVLKOwCIckk47tXUEdvcg67IIDSHrui2JKd\n"
    "xYKFBwC/CZ2b1K5ij187GSRCLz4ZXQgm1bGPEx8FIdqjK6dVNI7Dbc+WUcfz2hi7\n"
    "H/KaKOwdD1k3nlYj6Wkhihe32mKj4SQUK5iUEASkz4n7aMxFx4fStyZKR7RbICd4\n"
    "P5Oq9vFtowMR8diX5t/cajhsBcm+GIedhWqkc2SMhDAu1OPuxioJh8Wetwc0HcnV\n"
    "jCYfBpr2qC+7RoIWNQjut7wB5ctGuXyioVGCp2fbItnToGt2X+K3E62m6sNswO0p\n"
    "08CIknbv3ywLEBm06QI=\n"
    "-----END PUBLIC KEY-----";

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
    if (ZUpdater::verifySignature(installer.get(), signature.get(), kKey))
        __builtin_trap();
    return 0;
}
