#include "ArborFoundation/Crypto/ZBase64.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Crypto/ZCryptoTestSupport.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZTestStrings.h"

namespace {

std::string bytesOf(const ZData* d) {
    return d ? std::string(static_cast<const char*>(d->bytes()), d->length()) : "(null)";
}

TEST(ZBase64Test, EncodesTheRFC4648Vectors) {
    struct Case {
        const char* plain;
        const char* encoded;
    } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        EXPECT_EQ(ZTestText(ZBase64::encode(ZDataOf(std::string(c.plain)).get()).get()), c.encoded) << c.plain;
        EXPECT_EQ(bytesOf(ZBase64::decode(ZTestString(c.encoded).get()).get()), c.plain) << c.encoded;
    }
    EXPECT_EQ(ZTestText(ZBase64::encode(nullptr).get()), "");
}

TEST(ZBase64Test, AppendExtendsTheTarget) {
    ZRef<ZMutableData> target = ZMutableData::dataWithBytes("x:", 2);
    ASSERT_TRUE(ZBase64::appendBase64(ZDataOf(std::string("fooba")).get(), target.get()).ok());
    EXPECT_EQ(bytesOf(target.get()), "x:Zm9vYmE=");
    // Appending a data to itself encodes what it held before.
    ZRef<ZMutableData> self = ZMutableData::dataWithBytes("foo", 3);
    ASSERT_TRUE(ZBase64::appendBase64(self.get(), self.get()).ok());
    EXPECT_EQ(bytesOf(self.get()), "fooZm9v");
    EXPECT_TRUE(ZBase64::appendBase64(nullptr, target.get()).ok());
    EXPECT_EQ(ZBase64::appendBase64(self.get(), nullptr), kZErrInvalidArguments);
}

TEST(ZBase64Test, DecodeTable) {
    struct Case {
        const char* encoded;
        const char* plain;  // null: refused
    } cases[] = {
        {"Zm9vYmE", "fooba"},        // trailing "=" removed
        {"Zm9vYmE====", "fooba"},    // more "=" appended
        {"Zm9vYmFy=", "foobar"},
        {"Zm9vY", "foo"},            // one character after a full group is ignored
        {"Z", ""},
        {"====", ""},
        {"Zm9v YmFy", nullptr},      // a space
        {"Zm9v\nYmFy", nullptr},     // a line break
        {"Zm=9v", nullptr},          // an inner "="
        {"Zm9v-_", nullptr},         // the URL-safe alphabet is not this one
        {"Zm9v\xC3\xA9", nullptr},   // a character beyond ASCII
    };
    for (const Case& c : cases) {
        ZRef<ZMutableData> decoded = ZBase64::decode(ZTestString(c.encoded).get());
        if (c.plain)
            EXPECT_EQ(bytesOf(decoded.get()), c.plain) << c.encoded;
        else
            EXPECT_FALSE(decoded) << c.encoded;
    }
    EXPECT_FALSE(ZBase64::decode(nullptr));
}

TEST(ZBase64Test, AgreesWithPythonBothWays) {
    std::string file;
    std::vector<ZBytes> inputs;
    for (uint32_t n = 0; n < 70; ++n) {
        inputs.push_back(ZPatternBytes(n * 3 / 2, n + 100));
        file += ZHex(inputs.back()) + "\n";
    }
    const std::string path = ZWriteTemporaryFile(file);
    ZPeerOutput peer = ZRunPython(
        "import sys, base64\n"
        "for line in open(sys.argv[1]): print(base64.b64encode(bytes.fromhex(line.strip())).decode())\n",
        path);
    std::remove(path.c_str());
    ASSERT_TRUE(peer.ok);
    std::vector<std::string> lines = peer.lines();
    ASSERT_EQ(lines.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        ZRef<ZData> data = ZDataOf(inputs[i]);
        EXPECT_EQ(ZTestText(ZBase64::encode(data.get()).get()), lines[i]);
        ZRef<ZMutableData> back = ZBase64::decode(ZTestString(lines[i].c_str()).get());
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->isEqual(data.get())) << lines[i];
    }
}

}  // namespace
