#include "Agent/Update/TLKeyStrings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ArborFoundation/Text/ZString.h"
#include "Support/ZTestStrings.h"

namespace {

struct CodeCase {
    int32_t code;
    const char* detail;    // null: none
    const char* expected;  // null: no text
};

TEST(TLKeyStringsTest, ErrorDescriptionsByCodeAndDetail) {
    const CodeCase cases[] = {
        {-701, nullptr, "Proxy: invalid username or password"},
        {0, nullptr, "Unknown error 0"},
        {-5, nullptr, "Unknown error -5"},
        {2147483647, nullptr, "Unknown error 2147483647"},
        {-2003, nullptr, nullptr},
        {-2003, "", ""},
        {-2003, "as sent", "as sent"},
        {-1, nullptr, "Unknown error"},
        {-1, "", "Unknown error"},
        {-1, "told", "told"},
        {-2050, nullptr, "Authentication failed"},
        {-2050, "bad code", "bad code"},
        {-3034, nullptr, "RD Gateway RPC Error."},
        {-3034, "E42", "RD Gateway Error: E42"},
        {-3203, nullptr, "Unknown Microsoft Remote Desktop component error"},
        {-3203, "x", "x"},
        // Codes that take no detail ignore one.
        {-2, "ignored", "Network timeout"},
        {-1002, nullptr, "Decoder internal error"},
        {-130, nullptr, "Decoder internal error"},
        {-108, nullptr, "Connection interrupted"},
        {-109, nullptr, "Connection interrupted"},
        {-103, nullptr, "Connection is interrupted"},
        {-3210, nullptr, "Password must be changed"},
        {-2006, nullptr, "Connection closed by remote user"},
        {-601, nullptr, "Telvane Cloud server error. Please try later."},
        {-10004, nullptr, "Telvane Cloud server error. Please try again later."},
        {-8, nullptr, "No permission"},
        {-503, nullptr, "File or directory already exists"},
        {-12003, nullptr, "SSL invalid self signed certificate."},
        {-10142, nullptr,
         "There are currently no logon servers available to check user authentication.\nIf computer is in domain, "
         "check domain controller availability."},
        {-10143, nullptr, "Recorded session file is corrupted."},
    };
    for (const CodeCase& c : cases) {
        ZRef<ZString> text = TLKeyStrings::errorDescription(c.code, ZTestString(c.detail).get());
        if (!c.expected)
            EXPECT_FALSE(text) << c.code;
        else
            EXPECT_EQ(ZTestText(text), c.expected) << c.code << " " << (c.detail ? c.detail : "(none)");
    }
}

TEST(TLKeyStringsTest, TextsWithAddresses) {
    const std::string old = ZTestText(TLKeyStrings::errorDescription(-3201, nullptr));
    EXPECT_EQ(old.rfind("You need to update Microsoft Remote Desktop Control to the latest version. Please go to ", 0),
              0u);
    EXPECT_NE(old.find("969084"), std::string::npos);
    EXPECT_EQ(old.substr(old.size() - 13), " for details.");

    const std::string capture = ZTestText(TLKeyStrings::errorDescription(-10133, nullptr));
    const std::string head =
        "Display capture failed to start on the remote Mac. Please check if Telvane Agent has the sufficient "
        "permission.\nSee https://";
    EXPECT_EQ(capture.rfind(head, 0), 0u);
    EXPECT_EQ(capture.substr(capture.size() - 27), "/help/catalina-permissions/");
}

TEST(TLKeyStringsTest, DisplayNamesOfTheTable) {
    size_t count = 0;
    const TLKeyStrings::Row* rows = TLKeyStrings::rows(count);
    ASSERT_EQ(count, 286u);
    std::set<std::string> keys;
    for (size_t i = 0; i < count; ++i) {
        EXPECT_TRUE(keys.insert(rows[i].key).second) << "twice: " << rows[i].key;
        EXPECT_NE(std::string(rows[i].text), "") << rows[i].key;
        EXPECT_EQ(ZTestText(TLKeyStrings::displayNameForKey(ZTestString(rows[i].key).get())), rows[i].text);
    }
    EXPECT_EQ(std::string(rows[0].key), "connectionType");
    EXPECT_EQ(std::string(rows[count - 1].key), "tlp.keyboardModeKeysyms");

    struct Named {
        const char* key;
        const char* text;
        const char* comment;
    };
    const Named named[] = {
        {"connectionTypeTLP", "Tarn", "TL settings Tarn connection type"},
        {"serverType.tl", "Telvane Server", "TL settings server type - Telvane Server"},
        {"alwaysShowCursor", "Force show cursor", "[Common] Server settings"},
        {"promptPortRDP", "3389", "TL settings RDP port placeholder"},
        {"kNetScannerErrorMaskBits", "Wrong mask bits value, must be in the range of 8..32",
         "Network netmask scanner wrong mask bits"},
        {"ar-AR", "Arabic", "Arabic keyboard layout"},
        {"de-CH", "German (Switzerland)", "German swiss keyboard layout"},
        {"rdp.enableEGFX", "Enhanced Graphics (H.264)", "RDP enable EGFX"},
        {"kiosk.magtekMode", "Magtek iDynamo Mode", "[Kiosk] magtek iDynamo mode"},
        {"agent.port", "Telvane Agent Port", "Agent Port"},
    };
    for (const Named& n : named) {
        bool found = false;
        for (size_t i = 0; i < count; ++i) {
            if (std::string(rows[i].key) != n.key)
                continue;
            found = true;
            EXPECT_EQ(std::string(rows[i].text), n.text);
            EXPECT_EQ(std::string(rows[i].comment), n.comment);
        }
        EXPECT_TRUE(found) << n.key;
    }
}

TEST(TLKeyStringsTest, KeysOutsideTheTableAnswerThemselves) {
    for (const char* key : {"noSuchKey", "", "connectiontype"})
        EXPECT_EQ(ZTestText(TLKeyStrings::displayNameForKey(ZTestString(key).get())), key);
    EXPECT_FALSE(TLKeyStrings::displayNameForKey(nullptr));
    // One instance per process.
    EXPECT_EQ(TLKeyStrings::sharedKeyStrings().get(), TLKeyStrings::sharedKeyStrings().get());
}

}  // namespace
