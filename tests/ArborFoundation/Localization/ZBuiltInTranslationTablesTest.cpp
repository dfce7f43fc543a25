// The agent's four built-in translation tables: every table holds every key
// of the English table, in its order, in the table layout, with the key's
// conversions kept, and loads through the localizer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Localization/ZGenericLocalizer.h"
#include "ArborFoundation/Localization/ZLocalizedStringsLoader.h"
#include "ArborFoundation/Logging/ZLogger.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Streams/ZDataInputStream.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

const char* const kLanguages[] = {"de", "en", "ru", "zh_TW"};
constexpr size_t kKeyCount = 447;

// The source tree: from the test environment, else from this file's path.
std::string sourceDir() {
    if (const char* dir = getenv("TELVANE_SOURCE_DIR"))
        return dir;
    std::string file = __FILE__;
    for (int i = 0; i < 4; ++i)
        file = file.substr(0, file.find_last_of('/'));
    return file;
}

ZRef<ZData> readFile(const std::string& path) {
    ZRef<ZString> p = ZString::stringWithUTF8String(path.c_str());
    return ZData::dataWithContentsOfFile(p.get());
}

std::string tablePath(const char* language) { return sourceDir() + "/resources/Localization/" + language + ".strings"; }

// The text of a table after its mark, as UTF-8.
std::string tableText(const ZData* data) {
    if (!data || data->length() < 2)
        return {};
    const auto* bytes = static_cast<const uint8_t*>(data->bytes());
    ZRef<ZString> text = ZString::stringWithBytes(bytes + 2, data->length() - 2, kZStringEncodingUTF16LE);
    return text && text->UTF8String() ? text->UTF8String() : "";
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        result.push_back(text.substr(start, end - start));
    result.push_back(text.substr(start));
    return result;
}

// A string as written in a table back to its text: backslash-n is a line
// feed, a backslash stands for the character after it.
std::string unescape(const std::string& written) {
    std::string text;
    for (size_t i = 0; i < written.size(); ++i) {
        if (written[i] == '\\' && i + 1 < written.size())
            text += written[++i] == 'n' ? '\n' : written[i];
        else
            text += written[i];
    }
    return text;
}

// The conversions of a text in order ("%@", "%s", "%d", "%u", "%lu", "%1"
// ...); a "%" that starts none is kept as "%?" so that it shows up.
std::vector<std::string> conversions(const std::string& text) {
    std::vector<std::string> found;
    for (size_t i = text.find('%'); i != std::string::npos; i = text.find('%', i)) {
        size_t j = i + 1;
        if (j < text.size() && text[j] == '%') {
            i = j + 1;
            continue;
        }
        while (j < text.size() && text[j] == 'l')
            ++j;
        if (j < text.size() && std::string("@sdu").find(text[j]) != std::string::npos) {
            ++j;
        } else if (j == i + 1 && j < text.size() && text[j] >= '1' && text[j] <= '9') {
            while (j < text.size() && text[j] >= '0' && text[j] <= '9')
                ++j;
        } else {
            found.push_back("%?");
            i += 1;
            continue;
        }
        found.push_back(text.substr(i, j - i));
        i = j;
    }
    return found;
}

class ZBuiltInTranslationTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Loading logs at the debug level; keep the test output readable.
        ZLogger::cleanup();
        ZLogger::shared()->setDebugOutput(nullptr);
        ZRef<ZData> english = readFile(tablePath("en"));
        ASSERT_TRUE(english) << tablePath("en");
        // The English table is the list of keys: each line `"K" = "K";`
        // holds the written key twice.
        for (const std::string& line : lines(tableText(english.get()))) {
            if (line.empty())
                continue;
            ASSERT_GE(line.size(), 7u) << line;
            std::string written = line.substr(1, (line.size() - 7) / 2);
            ASSERT_EQ(line, "\"" + written + "\" = \"" + written + "\";");
            m_writtenKeys.push_back(written);
        }
    }
    void TearDown() override { ZLogger::cleanup(); }

    std::vector<std::string> m_writtenKeys;  // the keys as the tables write them, in order
};

// Every table: the mark, one pair a line in the English order, each followed
// by an empty line (or, in the Traditional Chinese table only, a comment line
// and then the empty line).
TEST_F(ZBuiltInTranslationTablesTest, LayoutAndKeyOrder) {
    ASSERT_EQ(m_writtenKeys.size(), kKeyCount);
    // One language's fatal failure ends only that language's check.
    auto checkLayout = [&](const char* language) {
        SCOPED_TRACE(language);
        ZRef<ZData> data = readFile(tablePath(language));
        ASSERT_TRUE(data);
        ASSERT_GE(data->length(), 2u);
        EXPECT_EQ(static_cast<const uint8_t*>(data->bytes())[0], 0xFF);
        EXPECT_EQ(static_cast<const uint8_t*>(data->bytes())[1], 0xFE);
        std::vector<std::string> text = lines(tableText(data.get()));
        ASSERT_EQ(text.back(), "") << "the table ends with a line feed";
        text.pop_back();
        size_t line = 0;
        size_t comments = 0;
        for (const std::string& key : m_writtenKeys) {
            ASSERT_LT(line, text.size());
            const std::string prefix = "\"" + key + "\" = \"";
            ASSERT_EQ(text[line].compare(0, prefix.size(), prefix), 0) << "expected key " << key << " at line "
                                                                       << line + 1 << ": " << text[line];
            ASSERT_EQ(text[line].compare(text[line].size() - 2, 2, "\";"), 0) << text[line];
            ++line;
            if (line < text.size() && text[line].rfind("/*", 0) == 0) {
                ++comments;
                ++line;
            }
            ASSERT_LT(line, text.size());
            ASSERT_EQ(text[line], "") << "line " << line + 1;
            ++line;
        }
        EXPECT_EQ(line, text.size()) << "nothing after the last pair";
        if (std::string(language) == "zh_TW") {
            EXPECT_GT(comments, 0u);
        } else {
            EXPECT_EQ(comments, 0u);
        }
    };
    for (const char* language : kLanguages)
        checkLayout(language);
}

// Every table loads whole through the loader and the localizer, holds every
// key, and keeps each key's conversions in order; English maps each key to
// itself, the others translate most of them.
TEST_F(ZBuiltInTranslationTablesTest, EveryKeyLoadsWithItsConversions) {
    ASSERT_EQ(m_writtenKeys.size(), kKeyCount);
    auto checkTable = [&](const char* language) {
        SCOPED_TRACE(language);
        ZRef<ZData> data = readFile(tablePath(language));
        ASSERT_TRUE(data);

        ZRef<ZMutableDictionary> pairs = ZMutableDictionary::dictionary();
        ZRef<ZDataInputStream> stream = ZDataInputStream::streamWithData(data.get());
        ZRef<ZLocalizedStringsLoader> loader = ZLocalizedStringsLoader::loaderWithStream(stream.get());
        ASSERT_EQ(loader->load(pairs.get()).code(), kZOK);
        EXPECT_EQ(pairs->count(), kKeyCount) << "no keys besides the English ones";

        // A localizer of its own, so that the shared one stays untranslated.
        ZRef<ZObject> object = ZClassFactory::shared()->createInstance(true, ZGenericLocalizer::kClassName);
        ZRef<ZGenericLocalizer> localizer(ZConformsTo<ZGenericLocalizer>(object));
        ASSERT_TRUE(localizer);
        ASSERT_EQ(localizer->loadFromData(data.get()).code(), kZOK);

        size_t translated = 0;
        for (const std::string& written : m_writtenKeys) {
            const std::string key = unescape(written);
            SCOPED_TRACE(key);
            ZRef<ZString> keyString = ZString::stringWithUTF8String(key.c_str());
            ZRef<ZString> stored = pairs->stringForKey(keyString.get());
            if (!stored) {
                ADD_FAILURE() << "missing key";
                continue;
            }
            ZRef<ZString> value = localizer->localizedString(keyString.get());
            ASSERT_TRUE(value);
            EXPECT_TRUE(ZStringsEqual(value.get(), stored.get()));
            const std::string text = value->UTF8String();
            EXPECT_FALSE(text.empty());
            EXPECT_EQ(conversions(text), conversions(key)) << text;
            if (std::string(language) == "en") {
                EXPECT_EQ(text, key);
            }
            if (text != key)
                ++translated;
        }
        if (std::string(language) != "en") {
            EXPECT_GT(translated, kKeyCount * 3 / 4) << "most texts differ from the English";
        }

        ZRef<ZString> unknown = ZString::stringWithUTF8String("A text no table holds");
        EXPECT_STREQ(localizer->localizedString(unknown.get())->UTF8String(), "A text no table holds");
    };
    for (const char* language : kLanguages)
        checkTable(language);
}

// The UTF-16 tables are generated from the UTF-8 sources beside them
// (scripts/localization-tables); both must say the same.
TEST_F(ZBuiltInTranslationTablesTest, TablesMatchTheirSources) {
    for (const char* language : kLanguages) {
        SCOPED_TRACE(language);
        ZRef<ZData> table = readFile(tablePath(language));
        ZRef<ZData> source = readFile(sourceDir() + "/resources/Localization/UTF8/" + language + ".strings");
        ASSERT_TRUE(table);
        ASSERT_TRUE(source);
        std::string utf8(static_cast<const char*>(source->bytes()), source->length());
        EXPECT_TRUE(tableText(table.get()) == utf8) << "run scripts/localization-tables";
    }
}

// The conversion reader itself, since the checks above rest on it.
TEST(ZBuiltInTranslationTablesConversions, ReadsConversions) {
    EXPECT_EQ(conversions("%@ %@ is now available, you have %@."), (std::vector<std::string>{"%@", "%@", "%@"}));
    EXPECT_EQ(conversions("%lu members, %lu online"), (std::vector<std::string>{"%lu", "%lu"}));
    EXPECT_EQ(conversions("Error: %1. Please restart %2"), (std::vector<std::string>{"%1", "%2"}));
    EXPECT_EQ(conversions("Version %s (%d) 100%% %u"), (std::vector<std::string>{"%s", "%d", "%u"}));
    EXPECT_EQ(conversions("50 % off %x"), (std::vector<std::string>{"%?", "%?"}));
    EXPECT_EQ(unescape("Failed \\\"%1\\\"\\nok\\\\"), "Failed \"%1\"\nok\\");
}

}  // namespace
