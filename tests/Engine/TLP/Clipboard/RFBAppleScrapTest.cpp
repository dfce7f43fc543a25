#include "Engine/TLP/Clipboard/RFBAppleScrap.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Imaging/ZBitmap.h"
#include "Engine/TLP/Clipboard/TLClipboard.h"
#include "Engine/TLP/Clipboard/TLClipboardTestSupport.h"

using namespace TLClipboardTest;

namespace {

std::string joined(const ZArray* strings) {
    std::string out;
    for (uint64_t i = 0; strings && i < strings->count(); ++i)
        out += (i ? "," : "") + textOf(ZConformsTo<ZString>(strings->objectAtIndexUnretained(i)));
    return out;
}

TEST(RFBAppleScrap, ReadsThePeersScrap) {
    ZRef<RFBAppleScrap> scrap = RFBAppleScrap::scrapWithData(dataOf(TLPTest::unhex(peer("scrap-sample mixed"))).get());
    ASSERT_TRUE(scrap);
    // The flavour without identifier keeps an empty one; the file URL is
    // kept as its raw text and the drag image apart.
    EXPECT_EQ(joined(scrap->utis().get()), "public.utf8-plain-text,,public.png");
    EXPECT_EQ(joined(scrap->filePaths()), "file:///tmp/a%20b.txt");
    ASSERT_TRUE(scrap->dragImage());
    EXPECT_EQ(scrap->dragImage()->size(), (ZIntSize{2, 3}));
    EXPECT_EQ(joined(scrap->tagsOfClassAtIndex(0, str("com.apple.ostype").get()).get()), "utf8");
    EXPECT_EQ(joined(scrap->tagsOfClassAtIndex(0, str("public.mime-type").get()).get()), "");
    EXPECT_FALSE(scrap->tagsAtIndex(1));
    EXPECT_EQ(bytesOf(scrap->dataAtIndex(1).get()), (Bytes{'a', 'n', 'o', 'n', 'y', 'm', 'o', 'u', 's'}));
    EXPECT_FALSE(scrap->utiAtIndex(3));

    // A drag image that does not decode refuses the whole scrap; so does a cut.
    EXPECT_FALSE(RFBAppleScrap::scrapWithData(dataOf(TLPTest::unhex(peer("scrap-sample bad-drag"))).get()));
    const Bytes two = TLPTest::unhex(peer("scrap-sample two"));
    EXPECT_FALSE(RFBAppleScrap::scrapWithData(dataOf(Bytes(two.begin(), two.begin() + 20)).get()));
    // Nothing, or a count of 0, is an empty scrap.
    for (const Bytes& empty : {Bytes{}, Bytes{0, 0, 0, 0}}) {
        ZRef<RFBAppleScrap> none = RFBAppleScrap::scrapWithData(dataOf(empty).get());
        ASSERT_TRUE(none);
        EXPECT_EQ(none->count(), 0u);
    }
}

TEST(RFBAppleScrap, RoundTripsWithTheSnapshotBothWays) {
    // Snapshot -> scrap bytes -> RFBAppleScrap -> bytes: unchanged.
    ZRef<TLClipboard> clipboard = TLClipboard::init();
    ASSERT_EQ(clipboard->setString(ZString::stringWithUTF8String("text").get()), kZOK);
    ASSERT_EQ(clipboard->setJPEG(dataOf("jpeg").get()), kZOK);
    ASSERT_EQ(clipboard->setTIFF(nullptr), kZOK);
    ZRef<ZData> written = clipboard->appleScrapData();
    ZRef<RFBAppleScrap> scrap = RFBAppleScrap::scrapWithData(written.get());
    ASSERT_TRUE(scrap);
    EXPECT_EQ(scrap->count(), 5u);
    EXPECT_EQ(joined(scrap->tagsOfClassAtIndex(3, str("public.mime-type").get()).get()), "image/jpeg");
    EXPECT_EQ(bytesOf(scrap->scrapData().get()), bytesOf(written.get()));

    // RFBAppleScrap -> bytes -> snapshot: the same types, data and tags.
    ZRef<RFBAppleScrap> fromArray = RFBAppleScrap::scrapWithArray(nullptr);
    ASSERT_TRUE(fromArray);
    ZRef<TLClipboard> back = TLClipboard::init();
    ASSERT_EQ(back->readAppleScrap(scrap->scrapData().get()), kZOK);
    ASSERT_EQ(back->types()->count(), 5u);
    EXPECT_TRUE(back->types()->isEqual(clipboard->types()));
    EXPECT_EQ(textOf(back->string().get()), "text");
    EXPECT_EQ(bytesOf(back->jpeg().get()), (Bytes{'j', 'p', 'e', 'g'}));
    ZRef<ZArray> tags = back->tagsForType(str(kTLClipboardTypeJPEG).get());
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->count(), 3u);
    EXPECT_FALSE(back->dataForType(str(kTLClipboardTypeTIFF).get()));
    // And the peer's scrap without its special flavours survives both classes.
    const Bytes two = TLPTest::unhex(peer("scrap-sample two"));
    const Bytes firstScrap(two.begin(), two.begin() + 37);  // count, then one flavour of 33 bytes
    ZRef<RFBAppleScrap> peers = RFBAppleScrap::scrapWithData(dataOf(firstScrap).get());
    ASSERT_TRUE(peers);
    EXPECT_EQ(bytesOf(peers->scrapData().get()), firstScrap);
    ZRef<RFBAppleScrap> copied = RFBAppleScrap::scrapWithArray(nullptr);
    EXPECT_EQ(copied->count(), 0u);
}

}  // namespace
