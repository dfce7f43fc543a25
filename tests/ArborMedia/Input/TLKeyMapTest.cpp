#include "ArborMedia/Input/TLKeyMap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Support/ZPeerCommand.h"

namespace {

int32_t translate(uint32_t keysym) {
    uint16_t virtualKey = 0xFFFF;
    ZResult result = TLKeyMap::virtualKeyFromKeysym(keysym, virtualKey);
    return result.ok() ? virtualKey : result.code();
}

TEST(TLKeyMapTest, Translations) {
    const struct {
        uint32_t keysym;
        int32_t virtualKey;
    } cases[] = {
        {0xFF95, 36},      // keypad home: the keypad table wins
        {0xFFB7, 103},     // keypad 7
        {0x61, 0x41},      {0x41, 0x41}, {0x21, 0x31},
        {0xFFCA, 44},      // F13 acts as print screen
        {0xFFC9, 123},     {0xFFCC, 19}, {0xFFD5, 135},
        {0xFFD6, -1},      {0xFF9D, -1}, // keypad begin is in neither table
        {0x1000061, 0x41}, // only the low 16 bits count
        {0xFFFF, 46},      {0xFF9F, 46}, {0xFF0B, 144}, {0xA4, 0xE2},
        {0, -1},           {0xFFFFFFFF, 46},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translate(c.keysym), c.virtualKey) << std::hex << c.keysym;
}

TEST(TLKeyMapTest, AgreesWithAnIndependentTableOnEverySymbol) {
    const char* source = std::getenv("TELVANE_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    ZPeerOutput peer = ZRunPeerCommand(std::string("/usr/bin/python3 ") + source +
                                       "/tests/ArborMedia/Input/keymap_table.py 2>&1");
    ASSERT_TRUE(peer.ok) << peer.text;
    std::vector<std::string> ours;
    for (uint32_t keysym = 0; keysym <= 0xFFFF; ++keysym) {
        int32_t virtualKey = translate(keysym);
        if (virtualKey < 0)
            continue;
        char line[32];
        std::snprintf(line, sizeof line, "%x %x", keysym, static_cast<unsigned>(virtualKey));
        ours.push_back(line);
    }
    EXPECT_EQ(ours, peer.lines());
    EXPECT_EQ(ours.size(), 177u);  // 168 general symbols and the 9 keypad navigation symbols
}

}  // namespace
