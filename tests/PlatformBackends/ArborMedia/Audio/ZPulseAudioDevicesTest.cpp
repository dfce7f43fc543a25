#include "PlatformBackends/ArborMedia/Audio/ZPulseAudioDevices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Audio/ZAudioDevice.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "PlatformBackends/ArborMedia/Audio/ZPulseAudioDevice.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZPulseAudioServer.h"

namespace {

const std::vector<std::string> kSinks = {
    "load-module module-null-sink sink_name=stereo rate=48000 channels=2 format=s16le",
    "load-module module-null-sink sink_name=surround rate=48000 channels=6 format=s16le",
    "load-module module-null-sink sink_name=floaty rate=44100 channels=2 format=float32le",
    "load-module module-null-sink sink_name=wide rate=96000 channels=2 format=s32le",
    "load-module module-null-source source_name=mic rate=16000 channels=1 format=s16le",
    "set-default-sink surround",
    "set-default-source mic",
};

std::vector<std::string> uids(ZArray* devices) {
    std::vector<std::string> out;
    for (uint64_t i = 0; devices && i < devices->count(); ++i)
        out.push_back(ZConformsTo<ZAudioDevice>(devices->objectAtIndexUnretained(i))->uid()->UTF8String());
    return out;
}

// The second column of `pactl list short <kind>`.
std::vector<std::string> pactlNames(ZPulseAudioServer& server, const std::string& kind) {
    std::vector<std::string> names;
    for (const std::string& line : server.run("pactl list short " + kind).lines()) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            names.push_back(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
    }
    return names;
}

std::vector<std::string> typeNames(ZArray* types) {
    std::vector<std::string> out;
    for (uint64_t i = 0; types && i < types->count(); ++i) {
        ZMediaType* t = ZConformsTo<ZMediaType>(types->objectAtIndexUnretained(i));
        out.push_back(std::to_string(t->intForKey(kZMediaTypeChannels)) + "/" +
                      std::to_string(t->intForKey(kZMediaTypeSampleRate)) + "/" +
                      std::to_string(t->intForKey(kZMediaTypeDepthBits)));
    }
    return out;
}

TEST(ZPulseAudioDevicesTest, DevicesAreTheServersSinksAndSources) {
    ZPulseAudioServer server;
    Z_START_PULSEAUDIO_OR_SKIP(server, kSinks);
    ZRef<ZAudioDevices> devices = ZAudioDevices::create();
    ASSERT_TRUE(devices);
    EXPECT_TRUE(ZConformsTo<ZPulseAudioDevices>(devices));

    const std::vector<std::string> sinks = pactlNames(server, "sinks");
    const std::vector<std::string> sources = pactlNames(server, "sources");
    ASSERT_EQ(sinks.size(), 4u);
    std::vector<std::string> expected = sinks;
    expected.insert(expected.end(), sources.begin(), sources.end());
    EXPECT_EQ(uids(devices->allDevices().get()), expected);
    EXPECT_EQ(uids(devices->outputDevices().get()), sinks);
    EXPECT_EQ(uids(devices->inputDevices().get()), expected);  // sinks through loopback

    ZRef<ZAudioDevice> output = devices->defaultOutputDevice();
    ASSERT_TRUE(output);
    EXPECT_EQ(std::string(output->uid()->UTF8String()), "surround");
    EXPECT_TRUE(output->hasOutputs());
    EXPECT_TRUE(output->isLoopbackSource());
    ZRef<ZAudioDevice> input = devices->defaultInputDevice();
    ASSERT_TRUE(input);
    EXPECT_EQ(std::string(input->uid()->UTF8String()), "mic");
    EXPECT_TRUE(input->hasInputs());
    EXPECT_FALSE(input->hasOutputs());
    EXPECT_FALSE(input->isLoopbackSource());
    EXPECT_EQ(input->firstReservedOperation().code(), kZErrNotImplemented);

    // Each device's formats: its own, then stereo for a multichannel one; a
    // float sink delivers 16-bit integers.
    struct Case {
        const char* uid;
        std::vector<std::string> types;
    };
    const Case cases[] = {
        {"stereo", {"2/48000/16"}},
        {"surround", {"6/48000/16", "2/48000/16"}},
        {"floaty", {"2/44100/16"}},
        {"wide", {"2/96000/32"}},
        {"mic", {"1/16000/16"}},
        {"surround.monitor", {"6/48000/16", "2/48000/16"}},
    };
    for (const Case& c : cases) {
        ZRef<ZPulseAudioDevice> device = ZPulseAudioDevice::createWithUid(ZString::stringWithUTF8String(c.uid).get());
        EXPECT_EQ(typeNames(device->supportedOutputTypes().get()), c.types) << c.uid;
        EXPECT_TRUE(device->hasInputs()) << c.uid;
    }
    ZRef<ZPulseAudioDevice> surround = ZPulseAudioDevice::createWithUid(ZString::constant("surround").get());
    EXPECT_EQ(surround->internalDescriptionsForType(ZMediaType::pcmType(6, 48000, 16).get())->count(), 1u);
    EXPECT_EQ(surround->internalDescriptionsForType(ZMediaType::pcmType(2, 48000, 16).get())->count(), 0u);
    EXPECT_NE(std::string(surround->description()->UTF8String()).find("UID: surround\nhave inputs: 1\nhave outputs: 1\n"),
              std::string::npos);
}

TEST(ZPulseAudioDevicesTest, UnknownDevicesAndAMissingServer) {
    ZPulseAudioServer server;
    Z_START_PULSEAUDIO_OR_SKIP(server, {"load-module module-null-sink sink_name=only"});
    ZRef<ZPulseAudioDevice> missing = ZPulseAudioDevice::createWithUid(ZString::constant("no-such-sink").get());
    EXPECT_EQ(std::string(missing->name()->UTF8String()), "<UNKNOWN>");
    EXPECT_FALSE(missing->hasInputs());
    EXPECT_FALSE(missing->hasOutputs());
    EXPECT_EQ(missing->supportedOutputTypes()->count(), 0u);
    int32_t flow = 7;
    EXPECT_EQ(missing->dataFlow(&flow).code(), -1);
    ZRef<ZPulseAudioDevice> none = ZPulseAudioDevice::createWithUid(nullptr);
    EXPECT_FALSE(none->uid());

    server.stop();
    ZScopedEnvironment noServer("PULSE_SERVER", "unix:/nonexistent/telvane-no-server");
    ZDebugCapture debug;
    ZRef<ZAudioDevices> devices = ZAudioDevices::create();
    EXPECT_FALSE(devices->allDevices());
    EXPECT_FALSE(devices->defaultOutputDevice());
    EXPECT_FALSE(devices->outputDevices());
    EXPECT_EQ(debug.count("FAILED: ZPulseAudioDevices::allDevices -> pa_context_connect"), 2u);
}

}  // namespace
