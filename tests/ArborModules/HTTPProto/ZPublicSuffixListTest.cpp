#include "ArborModules/HTTPProto/ZPublicSuffixList.h"

#include <gtest/gtest.h>

TEST(ZPublicSuffixList, RulesWildcardsAndExceptions) {
    ZRef<ZPublicSuffixList> list = ZPublicSuffixList::listWithText(
        "// comment\n\ncom\nco.uk\n*.ck\n!www.ck\n  github.io   trailing words\n");
    struct Case {
        const char* domain;
        bool isSuffix;
    };
    const Case cases[] = {
        {"com", true},           {"example.com", false}, {"co.uk", true},      {"example.co.uk", false},
        {"anything.ck", true},   {"www.ck", false},      {"a.www.ck", false},  {"github.io", true},
        {"me.github.io", false}, {"localhost", true},    {"", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(list->isPublicSuffix(c.domain), c.isSuffix) << c.domain;
}

TEST(ZPublicSuffixList, SystemList) {
    ZRef<ZPublicSuffixList> list = ZPublicSuffixList::sharedList();
    ASSERT_TRUE(list);
    if (list->ruleCount() == 0)
        GTEST_SKIP() << "no system public suffix list at " << ZPublicSuffixList::kSystemListPath;
    EXPECT_TRUE(list->isPublicSuffix("co.uk"));
    EXPECT_TRUE(list->isPublicSuffix("com"));
    EXPECT_FALSE(list->isPublicSuffix("example.com"));
}
