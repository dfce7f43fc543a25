#include "ArborFoundation/System/ZFileIconExtractor.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

// Answers the program path's text as its "image"; "none" has no icon.
class EchoExtractor : public ZFileIconExtractor {
public:
    static ZRef<EchoExtractor> create() { return ZRef<EchoExtractor>(new EchoExtractor()); }
    ZRef<ZData> iconForPath(const ZString* shortcut, const ZString* program) override {
        lastShortcut = shortcut;
        std::string text = program ? program->UTF8String() : "";
        if (text == "none")
            return nullptr;
        return ZData::dataWithBytes(text.data(), text.size());
    }
    const ZString* lastShortcut = reinterpret_cast<const ZString*>(1);
};

TEST(ZFileIconExtractorTest, DistinctImagesGetStableNumbers) {
    ZRef<EchoExtractor> extractor = EchoExtractor::create();
    const struct {
        const char* program;
        bool isKnown;
        uint32_t index;
    } steps[] = {{"firefox", false, 0}, {"vim", false, 1}, {"firefox", true, 0}, {"gimp", false, 2}, {"vim", true, 1}};
    for (const auto& step : steps) {
        bool isKnown = !step.isKnown;
        uint32_t index = 99;
        ZRef<ZData> image =
            extractor->iconForApplicationWithIndex(ZString::constant(step.program).get(), &isKnown, &index);
        ASSERT_TRUE(image) << step.program;
        EXPECT_EQ(isKnown, step.isKnown) << step.program;
        EXPECT_EQ(index, step.index) << step.program;
    }
    EXPECT_EQ(extractor->lastShortcut, nullptr);  // applications have no shortcut
    bool isKnown = true;
    uint32_t index = 77;
    EXPECT_FALSE(extractor->iconForApplicationWithIndex(ZString::constant("none").get(), &isKnown, &index));
    EXPECT_TRUE(isKnown);
    EXPECT_EQ(index, 77u);
    // The next new image still gets the next number.
    ASSERT_TRUE(extractor->iconForApplicationWithIndex(ZString::constant("xterm").get(), nullptr, &index));
    EXPECT_EQ(index, 3u);
}

}  // namespace
