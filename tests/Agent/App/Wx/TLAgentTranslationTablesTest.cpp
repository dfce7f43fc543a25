// The translation tables compiled into the agent are the tables of the
// source tree, byte for byte, and load into the localizer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Agent/App/Wx/TLAgentTranslationTables.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Localization/ZGenericLocalizer.h"

namespace {

std::string sourceFile(const std::string& name) {
    const char* dir = std::getenv("TELVANE_SOURCE_DIR");
    std::ifstream file(std::string(dir ? dir : ".") + "/resources/Localization/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

TEST(TLAgentTranslationTablesTest, TablesAreTheSourceTablesAndLoad) {
    for (const char* language : {"de", "en", "ru", "zh_TW"}) {
        SCOPED_TRACE(language);
        ZRef<ZData> table = TLAgentTranslationTable(language);
        ASSERT_TRUE(table);
        const std::string expected = sourceFile(std::string(language) + ".strings");
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(table->bytes()), table->length()), expected);
        ZRef<ZObject> made = ZGenericLocalizer::create();
        ZGenericLocalizer* localizer = ZConformsTo<ZGenericLocalizer>(made.get());
        ASSERT_TRUE(localizer);
        EXPECT_TRUE(localizer->loadFromData(table.get()).ok());
    }
    for (const char* other : {"", "fr", "zh", "EN", "de.strings"})
        EXPECT_FALSE(TLAgentTranslationTable(other)) << other;
    EXPECT_FALSE(TLAgentTranslationTable(nullptr));
}
