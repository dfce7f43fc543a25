#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Streams/ZDataInputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

std::string dataText(const ZData* data) {
    return data ? std::string(static_cast<const char*>(data->bytes()), data->length()) : "<null>";
}

std::string pattern(size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i)
        text += static_cast<char>(i * 7 % 251);
    return text;
}

TEST(ZData_FilesTest, ReadsWholeFilesOfEverySize) {
    ZTemporaryDirectory dir;
    // Around the 2048-byte step: the last step must not leave a zero tail.
    for (size_t length : {0, 1, 2047, 2048, 2049, 5000, 70000}) {
        SCOPED_TRACE(length);
        const std::string contents = pattern(length);
        ASSERT_TRUE(ZWriteFile(dir / "f", contents));
        auto data = ZData::dataWithContentsOfFile(ZTestString(dir / "f").get());
        ASSERT_TRUE(data);
        EXPECT_EQ(dataText(data.get()), contents);

        auto stream = ZDataInputStream::streamWithBytes(contents.data(), contents.size());
        EXPECT_EQ(dataText(ZData::dataWithContentsOfStream(stream.get()).get()), contents);
    }
}

TEST(ZData_FilesTest, UnreadableSourcesGiveNull) {
    ZTemporaryDirectory dir;
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    EXPECT_FALSE(ZData::dataWithContentsOfFile(ZTestString(dir / "missing").get()));
    EXPECT_FALSE(ZData::dataWithContentsOfFile(ZTestString(dir / "sub").get()));
    EXPECT_FALSE(ZData::dataWithContentsOfFile(nullptr));
    EXPECT_FALSE(ZData::dataWithContentsOfStream(nullptr));
    // A stream that fails (no bytes attached) gives null, not what it had.
    auto failing = ZDataInputStream::streamWithData(nullptr);
    EXPECT_FALSE(ZData::dataWithContentsOfStream(failing.get()));
}

}  // namespace
