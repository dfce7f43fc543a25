#include "ArborFoundation/Localization/ZGenericLocalizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLogger.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZTestStrings.h"

namespace {

// A UTF-16LE table with the mark, from UTF-8 text.
ZRef<ZData> table(const char* utf8) {
    ZRef<ZString> text = ZString::stringWithUTF8String(utf8);
    ZRef<ZMutableData> data = ZMutableData::dataWithBytes("\xFF\xFE", 2);
    EXPECT_TRUE(data->appendBytes(text->characters(), text->length() * 2).ok());
    return data;
}

// A localizer of its own per test (the shared one lives for the process),
// and the log lines from the shared logger's memory ring.
class ZGenericLocalizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZLogger::cleanup();
        m_logger = ZLogger::shared();
        m_logger->setDebugOutput(nullptr);
        ZRef<ZObject> object = ZClassFactory::shared()->createInstance(true, ZGenericLocalizer::kClassName);
        m_localizer = ZRef<ZGenericLocalizer>(ZConformsTo<ZGenericLocalizer>(object));
        ASSERT_TRUE(m_localizer);
    }
    void TearDown() override {
        m_logger = nullptr;
        ZLogger::cleanup();
    }
    std::vector<std::string> logLines() {
        std::vector<std::string> result;
        ZRef<ZArray> lines = m_logger->memoryLog();
        for (uint64_t i = 0; lines && i < lines->count(); ++i)
            result.push_back(ZConformsTo<ZString>(lines->objectAtIndexUnretained(i))->UTF8String());
        return result;
    }
    bool logged(const std::string& text) {
        for (const std::string& line : logLines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    ZRef<ZLogger> m_logger;
    ZRef<ZGenericLocalizer> m_localizer;
};

TEST_F(ZGenericLocalizerTest, TranslatesLoadedKeys) {
    EXPECT_EQ(m_localizer->loadFromData(table("\"Cancel\" = \"Abbrechen\";\n\n\"Line\\nbreak\" = \"Zeile\";").get()).code(),
              kZOK);
    EXPECT_TRUE(logged("[GenericLocalizer] "));
    EXPECT_TRUE(logged("localization loaded."));
    EXPECT_EQ(ZTestText(m_localizer->localizedString(ZTestString("Cancel").get())), "Abbrechen");
    EXPECT_EQ(ZTestText(m_localizer->localizedString(ZTestString("Line\nbreak").get())), "Zeile");
    EXPECT_FALSE(logged("TRANSLATION NOT FOUND"));
}

// A missing key is logged and answered unchanged: the very same string.
TEST_F(ZGenericLocalizerTest, AnswersMissingKeysUnchanged) {
    ZRef<ZString> key = ZTestString("Не найдено %s");
    ZRef<ZString> answer = m_localizer->localizedString(key.get());
    EXPECT_EQ(answer.get(), key.get());
    EXPECT_TRUE(logged("TRANSLATION NOT FOUND: Не найдено %s")) << ::testing::PrintToString(logLines());
    EXPECT_FALSE(m_localizer->localizedString(nullptr));
}

// Loading twice merges, the later table winning; a table that fails keeps
// the pairs read before the error.
TEST_F(ZGenericLocalizerTest, MergesTablesAndKeepsPairsBeforeAnError) {
    EXPECT_EQ(m_localizer->loadFromData(table("\"a\" = \"1\"; \"b\" = \"2\";").get()).code(), kZOK);
    EXPECT_EQ(m_localizer->loadFromData(table("\"b\" = \"3\"; \"c\" = \"4\"; oops \"d\" = \"5\";").get()).code(),
              kZErrFail);
    EXPECT_TRUE(logged("FAIL: localization not loaded."));
    EXPECT_EQ(ZTestText(m_localizer->localizedString(ZTestString("a").get())), "1");
    EXPECT_EQ(ZTestText(m_localizer->localizedString(ZTestString("b").get())), "3");
    EXPECT_EQ(ZTestText(m_localizer->localizedString(ZTestString("c").get())), "4");
    EXPECT_EQ(ZTestText(m_localizer->localizedString(ZTestString("d").get())), "d");
    EXPECT_EQ(m_localizer->loadFromData(nullptr).code(), kZErrFail);
    ZRef<ZData> empty = ZData::dataWithBytes(nullptr, 0);
    EXPECT_EQ(m_localizer->loadFromData(empty.get()).code(), kZErrFail);
}

// The shared localizer comes from the registry, one per process, and is the
// one ZLocalizedString asks.
TEST_F(ZGenericLocalizerTest, SharedLocalizerServesZLocalizedString) {
    ZRef<ZGenericLocalizer> shared = ZGenericLocalizer::sharedLocalizer();
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared.get(), ZGenericLocalizer::sharedLocalizer().get());
    EXPECT_NE(shared.get(), m_localizer.get());
    EXPECT_STREQ(shared->className(), "ZGenericLocalizer");
    // A key no other test uses, so the shared table stays harmless.
    EXPECT_EQ(shared->loadFromData(table("\"ZGenericLocalizerTest key\" = \"übersetzt\";").get()).code(), kZOK);
    EXPECT_EQ(ZTestText(ZLocalizedString("ZGenericLocalizerTest key", "[Test] comment")), "übersetzt");
    EXPECT_EQ(ZTestText(ZLocalizedString("ZGenericLocalizerTest other", nullptr)), "ZGenericLocalizerTest other");
    EXPECT_FALSE(ZLocalizedString(nullptr, "comment"));
}

}  // namespace
