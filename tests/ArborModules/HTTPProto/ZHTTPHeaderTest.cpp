#include "ArborModules/HTTPProto/ZHTTPHeader.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborModules/HTTPProto/ZHTTPTestSupport.h"

using namespace http_test;

TEST(ZHTTPHeader, SpellingsAreFieldsButLookupIgnoresCase) {
    ZRef<ZHTTPHeader> header = ZHTTPHeader::emptyHeader();
    header->setValue(Z("Content-Type").get(), Z("text/plain").get());
    header->setValue(Z("content-type").get(), Z("text/html").get());
    EXPECT_EQ(header->dictionary()->count(), 2u);
    EXPECT_EQ(header->countOfValuesForName("CONTENT-TYPE"), 2u);
    const std::string any = str(header->valueForName("CONTENT-type"));
    EXPECT_TRUE(any == "text/plain" || any == "text/html") << any;
    EXPECT_EQ(str(header->contentType()), "text/plain");
    EXPECT_TRUE(header->valueForName("Missing").isNull());

    header->addValue(Z("Accept").get(), Z("a").get());
    header->addValue(Z("Accept").get(), Z("b").get());
    EXPECT_EQ(str(header->valueForName("accept")), "a, b");

    header->removeValuesForName("Content-TYPE");
    EXPECT_EQ(header->dictionary()->count(), 1u);
}

TEST(ZHTTPHeader, ContentLengthReadsOnlyItsOwnSpelling) {
    struct Case {
        const char* name;
        const char* value;
        int64_t expected;
    };
    const Case cases[] = {
        {"Content-Length", " 42 ", 42},
        {"Content-Length", "-3", -3},
        {"Content-Length", "4x", -1},
        {"Content-Length", "99999999999999999999", -1},  // beyond 64 bits: no wrap
        {"content-length", "42", -1},
    };
    for (const Case& c : cases) {
        ZRef<ZHTTPHeader> header = ZHTTPHeader::emptyHeader();
        header->setValue(Z(c.name).get(), Z(c.value).get());
        EXPECT_EQ(header->contentLength(), c.expected) << c.name << ": " << c.value;
    }
    ZRef<ZHTTPHeader> header = ZHTTPHeader::emptyHeader();
    header->setContentLength(5000000000LL);
    EXPECT_EQ(str(header->valueForName("Content-Length")), "5000000000");
}

TEST(ZHTTPHeader, CopiesAreIndependentAndDescriptionsHideCredentials) {
    ZRef<ZHTTPHeader> header = ZHTTPHeader::emptyHeader();
    header->setValue("Authorization", Z("Basic dXNlcjpzZWNyZXQ=").get());
    header->setValue("X-Other", Z("visible").get());
    ZRef<ZObject> copyObject = header->mutableCopy();
    ZHTTPHeader* copy = ZConformsTo<ZHTTPHeader>(copyObject);
    ASSERT_NE(copy, nullptr);
    copy->setValue("X-Other", Z("changed").get());
    EXPECT_EQ(str(header->valueForName("X-Other")), "visible");

    const std::string text = str(header->description());
    EXPECT_EQ(text.find("dXNlcjpzZWNyZXQ="), std::string::npos) << text;
    EXPECT_NE(text.find("visible"), std::string::npos) << text;
}
