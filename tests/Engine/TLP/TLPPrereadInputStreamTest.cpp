#include "Engine/TLP/TLPPrereadInputStream.h"

#include <gtest/gtest.h>

#include <string>

#include "Engine/TLP/TLPTestSupport.h"

using namespace TLPTest;

TEST(TLPPrereadInputStreamTest, SavedBytesComeFirstThenTheStreams) {
    struct Case {
        const char* name;
        std::string saved;
        uint64_t readSize;
    } cases[] = {
        {"nothing saved", "", 4},
        {"saved, read whole", "abc", 16},
        {"saved, read in pieces", "abcdefg", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<ChunkedInputStream> underlying = ChunkedInputStream::create();
        ZRef<TLPPrereadInputStream> stream = TLPPrereadInputStream::create(
            std::vector<uint8_t>(c.saved.begin(), c.saved.end()), underlying.get());
        EXPECT_EQ(stream->waitForData(0).code(), c.saved.empty() ? kZErrEmpty : kZOK);
        underlying->push("XYZ");
        underlying->close();
        std::string got;
        char buffer[16];
        for (;;) {
            uint64_t n = 0;
            ZResult result = stream->read(buffer, c.readSize, n);
            if (result.failed()) {
                EXPECT_EQ(result.code(), kZErrEOF);
                break;
            }
            got.append(buffer, n);
        }
        EXPECT_EQ(got, c.saved + "XYZ");
    }
    EXPECT_FALSE(TLPPrereadInputStream::create({}, nullptr));
}
