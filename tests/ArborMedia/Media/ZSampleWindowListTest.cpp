#include "ArborMedia/Media/ZSampleWindowList.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Media/ZMediaTestCoding.h"
#include "ArborMedia/Media/ZSampleWindowInfo.h"
#include "Support/ZTestStrings.h"

namespace {

TEST(ZSampleWindowListTest, RoundTripsWindowsWithAndWithoutNames) {
    ZRef<ZSampleWindowInfo> named = ZSampleWindowInfo::initWithValues(
        7, true, {10.5, -20.25, 640, 480}, 3, 1, 1, 4, -5, ZTestString("Editor — notes").get());
    ZRef<ZSampleWindowInfo> unnamed =
        ZSampleWindowInfo::initWithValues(0xFFFFFFFF, false, {0, 0, 1, 1}, 0, 0, 0, 9, 0, nullptr);
    ZRef<ZSampleWindowList> list =
        ZSampleWindowList::initWithArray(ZArray::arrayWithObjects({named.get(), unnamed.get()}).get());
    std::vector<uint8_t> bytes = ZTestEncode(*list);
    ASSERT_FALSE(bytes.empty());

    ZRef<ZSampleWindowList> decoded = ZSampleWindowList::init();
    ASSERT_EQ(ZTestDecode(*decoded, bytes), kZOK);
    ASSERT_EQ(decoded->windows()->count(), 2u);
    ZSampleWindowInfo* first = ZConformsTo<ZSampleWindowInfo>(decoded->windows()->objectAtIndexUnretained(0));
    ZSampleWindowInfo* second = ZConformsTo<ZSampleWindowInfo>(decoded->windows()->objectAtIndexUnretained(1));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->windowNumber(), 7u);
    EXPECT_TRUE(first->flag());
    EXPECT_EQ(first->frame().x, 10.5);
    EXPECT_EQ(first->frame().y, -20.25);
    EXPECT_EQ(first->frame().width, 640);
    EXPECT_EQ(first->firstValue(), 3u);
    EXPECT_EQ(first->secondValue(), 4u);
    EXPECT_EQ(first->thirdValue(), 0);   // not coded
    EXPECT_EQ(first->extraFlag(0), 0);   // not coded
    EXPECT_EQ(ZTestText(first->name()), "Editor — notes");
    EXPECT_EQ(second->windowNumber(), 0xFFFFFFFFu);
    EXPECT_FALSE(second->name());
    EXPECT_EQ(second->secondValue(), 9u);
}

TEST(ZSampleWindowListTest, ANullNameWritesNoField8) {
    ZRef<ZSampleWindowInfo> info = ZSampleWindowInfo::initWithValues(1, false, {}, 0, 0, 0, 0, 0, nullptr);
    std::vector<uint8_t> bytes = ZTestEncode(*info);
    ZRef<ZBinaryDecoder> decoder;
    ASSERT_TRUE(ZBinaryDecoder::createWithBytes(bytes.data(), bytes.size(), decoder).ok());
    EXPECT_EQ(decoder->occurrenceCount(8), 0u);
    EXPECT_EQ(decoder->occurrenceCount(7), 1u);
}

TEST(ZSampleWindowListTest, EmptyListsAndBadEntriesFail) {
    ZResult result = kZOK;
    ZRef<ZSampleWindowList> empty = ZSampleWindowList::init();
    EXPECT_TRUE(ZTestEncode(*empty, &result).empty());
    EXPECT_EQ(result, kZErrFail);

    ZRef<ZSampleWindowInfo> info = ZSampleWindowInfo::initWithValues(1, false, {}, 0, 0, 0, 0, 0, nullptr);
    ZRef<ZSampleWindowList> list = ZSampleWindowList::initWithArray(ZArray::arrayWithObject(info.get()).get());
    // Nothing in field 0, and an entry missing its fields: the list stays.
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    ASSERT_TRUE(encoder->encodeUInt32(1, 3).ok());
    const auto* p = static_cast<const uint8_t*>(encoder->data()->bytes());
    EXPECT_EQ(ZTestDecode(*list, std::vector<uint8_t>(p, p + encoder->data()->length())), kZErrFail);
    ZRef<ZBinaryEncoder> broken = ZBinaryEncoder::create();
    ZRef<MDataEncoder> entry;
    ASSERT_TRUE(broken->nestedEncoder(entry).ok());
    ASSERT_TRUE(entry->encodeUInt32(5, 0).ok());
    ASSERT_TRUE(broken->encodeNested(entry.get(), 0).ok());
    p = static_cast<const uint8_t*>(broken->data()->bytes());
    EXPECT_EQ(ZTestDecode(*list, std::vector<uint8_t>(p, p + broken->data()->length())), kZErrNotFound);
    ASSERT_EQ(list->windows()->count(), 1u);
    EXPECT_EQ(list->windows()->objectAtIndexUnretained(0), info.get());
    // An entry that is no window entry cannot be coded.
    ZRef<ZSampleWindowList> odd = ZSampleWindowList::initWithArray(ZArray::arrayWithObject(ZTestString("x").get()).get());
    EXPECT_TRUE(ZTestEncode(*odd, &result).empty());
    EXPECT_EQ(result, kZErrFail);
}

}  // namespace
