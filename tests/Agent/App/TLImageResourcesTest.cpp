// Every image the agent's windows name is compiled in with its "HDPI_"
// twin, at its size and twice that size (the spinner's twin is 400 x 400),
// as PNG (the spinner as an animated GIF); and the images as a user sees
// them, checked by tests/Agent/App/agent_images_check.py with Pillow.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

#include "Agent/App/TLImageResources.h"

namespace {

struct Size {
    uint32_t width = 0;
    uint32_t height = 0;
};

uint32_t bigEndian(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The size in the PNG's IHDR or the GIF's screen descriptor; 0 x 0 otherwise.
Size sizeOf(const TLImageResources::Image& image) {
    const uint8_t* p = image.data;
    if (image.size > 24 && std::string(reinterpret_cast<const char*>(p), 8) == "\x89PNG\r\n\x1a\n" &&
        std::string(reinterpret_cast<const char*>(p + 12), 4) == "IHDR")
        return {bigEndian(p + 16), bigEndian(p + 20)};
    if (image.size > 10 && std::string(reinterpret_cast<const char*>(p), 6) == "GIF89a")
        return {uint32_t(p[6] | p[7] << 8), uint32_t(p[8] | p[9] << 8)};
    return {};
}

TEST(TLImageResourcesTest, EveryImageHasItsSizeAndItsTwin) {
    const char* looks4[] = {"", "_HOVER", "_PRESSED", "_DISABLED"};
    std::vector<std::pair<std::string, uint32_t>> expected;
    for (const char* look : looks4) {
        expected.emplace_back(std::string("AGENT_BUTTON_CLIPBOARD") + look, 13);
        expected.emplace_back(std::string("AGENT_BUTTON_EDIT_AC") + look, 13);
        expected.emplace_back(std::string("CHAT_ICON_SEND") + look, 24);
    }
    for (const char* name : {"AGENT_BUTTON_HELP", "AGENT_BUTTON_PERMISSIONS", "AGENT_BUTTON_SETTINGS", "AGENT_BUTTON_USERS"})
        expected.emplace_back(name, 13);
    for (const char* state : {"DEFAULT", "DISABLED", "CONNECTING", "ERROR", "UPDATE"})
        expected.emplace_back(std::string("ICON_STATUS_") + state, 24);
    expected.emplace_back("ICON_ABOUT", 48);
    for (const char* name : {"AGENT_ICON", "AGENT_ICON_CONNECTING", "AGENT_ICON_DISABLED", "AGENT_ICON_ERROR",
                             "AGENT_ICON_UPDATE", "AGENT_ICON_MESSAGE", "AGENT_ICON_CONNECTING_MESSAGE",
                             "AGENT_ICON_DISABLED_MESSAGE"})
        expected.emplace_back(name, 32);
    expected.emplace_back("CHAT_ICON_ERROR", 12);
    for (const char* name : {"CHAT_ICON_TYPING", "CHAT_ICON_GROUP", "CHAT_ICON_GROUP_SELECTED"})
        expected.emplace_back(name, 16);
    for (const char* look : {"", "_HOVER", "_PRESSED"}) {
        expected.emplace_back(std::string("NOTIFIER_ICON_CHAT") + look, 18);
        expected.emplace_back(std::string("NOTIFIER_ICON_DISCONNECT") + look, 18);
    }
    for (const char* base : {"NOTIFIER_ICON_SOUND", "NOTIFIER_ICON_PRINTER", "NOTIFIER_ICON_OBSERVE_CONTROL"})
        for (const char* look : {"", "_HOVER", "_PRESSED", "_PRESSED_HOVER"})
            expected.emplace_back(std::string(base) + look, 18);
    expected.emplace_back("NOTIFIER_ICON_USER", 30);

    for (const auto& [name, side] : expected) {
        const Size plain = sizeOf(TLImageResources::find(name));
        const Size twin = sizeOf(TLImageResources::find("HDPI_" + name));
        EXPECT_EQ(plain.width, side) << name;
        EXPECT_EQ(plain.height, side) << name;
        EXPECT_EQ(twin.width, 2 * side) << name;
        EXPECT_EQ(twin.height, 2 * side) << name;
    }
    const Size spinner = sizeOf(TLImageResources::find("CHAT_ICON_SPINNER"));
    const Size bigSpinner = sizeOf(TLImageResources::find("HDPI_CHAT_ICON_SPINNER"));
    EXPECT_EQ(spinner.width, 14u);
    EXPECT_EQ(bigSpinner.width, 400u);
    // Nothing else is compiled in, and a name is matched exactly.
    EXPECT_EQ(TLImageResources::all().size(), 2 * (expected.size() + 1));
    EXPECT_EQ(TLImageResources::find("icon_about").data, nullptr);
    EXPECT_EQ(TLImageResources::find("ICON_ABOU").data, nullptr);
}

// Each image differs from every other of its size at both DPIs, the twin
// is the same picture as its 96-dpi image, and the status and tray images
// carry their state's colour.
TEST(TLImageResourcesTest, ImagesAreDistinctAndTwinsAgree) {
    ZTemporaryDirectory folder;
    ASSERT_TRUE(folder.isValid());
    for (const TLImageResources::Image& image : TLImageResources::all()) {
        if (image.size >= 3 && std::string(reinterpret_cast<const char*>(image.data), 3) == "GIF")
            continue;  // the chat's spinner, an animation
        ASSERT_TRUE(ZWriteFile(folder / (std::string(image.name) + ".png"),
                               std::string(reinterpret_cast<const char*>(image.data), image.size)));
    }
    const char* source = std::getenv("TELVANE_SOURCE_DIR");
    const ZPeerOutput check = ZRunPeerCommand("/usr/bin/python3 '" + std::string(source ? source : ".") +
                                              "/tests/Agent/App/agent_images_check.py' '" + folder.path() + "'");
    EXPECT_TRUE(check.ok) << check.text;
    EXPECT_EQ(check.text, "");
}

}  // namespace
