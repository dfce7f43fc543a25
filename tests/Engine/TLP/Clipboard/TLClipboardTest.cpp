#include "Engine/TLP/Clipboard/TLClipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

ZRef<ZString> str(const char* text) { return ZString::constant(text); }
ZRef<ZData> dataOf(const char* text) { return ZData::dataWithBytes(text, std::strlen(text)); }

std::string typesOf(const TLClipboard& clipboard) {
    std::string out;
    for (uint64_t i = 0; i < clipboard.types()->count(); ++i) {
        auto* type = ZConformsTo<ZString>(clipboard.types()->objectAtIndexUnretained(i));
        out += std::string(out.empty() ? "" : ",") + (type ? type->UTF8String() : "?");
    }
    return out;
}

TEST(TLClipboard, EntriesAppendReplaceAndPromise) {
    ZRef<TLClipboard> clipboard = TLClipboard::init();
    EXPECT_TRUE(clipboard->isEmpty());
    EXPECT_TRUE(clipboard->hasNoData());
    ASSERT_EQ(clipboard->setDataForType(str("public.png").get(), nullptr), kZOK);
    ASSERT_EQ(clipboard->setDataForType(str("public.utf8-plain-text").get(), dataOf("one").get()), kZOK);
    EXPECT_FALSE(clipboard->hasNoData());
    // A known type is replaced in place, a new one appended.
    ASSERT_EQ(clipboard->setDataForType(str("public.png").get(), dataOf("png").get()), kZOK);
    ASSERT_EQ(clipboard->setDataForType(str("public.utf8-plain-text").get(), nullptr), kZOK);
    EXPECT_EQ(typesOf(*clipboard), "public.png,public.utf8-plain-text");
    ASSERT_TRUE(clipboard->dataForType(str("public.png").get()));
    EXPECT_EQ(clipboard->dataForType(str("public.png").get())->length(), 3u);
    // A promised type has an entry without "data".
    ZRef<ZDictionary> promised = clipboard->entryForType(str("public.utf8-plain-text").get());
    ASSERT_TRUE(promised);
    EXPECT_EQ(promised->count(), 0u);
    EXPECT_FALSE(clipboard->dataForType(str("public.utf8-plain-text").get()));
    EXPECT_FALSE(clipboard->entryForType(str("public.tiff").get()));
    EXPECT_EQ(clipboard->setDataForType(nullptr, nullptr), kZErrInvalidArguments);
    EXPECT_NE(std::string(clipboard->description()->UTF8String()).find("contents:"), std::string::npos);
    clipboard->clear();
    EXPECT_TRUE(clipboard->isEmpty());
    EXPECT_EQ(std::string(clipboard->description()->UTF8String()).find("contents:"), std::string::npos);
}

TEST(TLClipboard, SetContentsReplacesEverything) {
    ZRef<TLClipboard> clipboard = TLClipboard::init();
    ASSERT_EQ(clipboard->setDataForType(str("public.tiff").get(), dataOf("old").get()), kZOK);
    ZRef<ZMutableDictionary> withData = ZMutableDictionary::dictionary();
    ASSERT_EQ(withData->setObjectForKey(dataOf("hello").get(), str(kTLClipboardDataKey).get()), kZOK);
    ZRef<ZMutableDictionary> contents = ZMutableDictionary::dictionary();
    ASSERT_EQ(contents->setObjectForKey(withData.get(), str("public.utf8-plain-text").get()), kZOK);
    ASSERT_EQ(contents->setObjectForKey(ZMutableDictionary::dictionary().get(), str("public.png").get()), kZOK);
    ASSERT_EQ(clipboard->setContents(contents.get()), kZOK);
    EXPECT_EQ(clipboard->types()->count(), 2u);
    EXPECT_FALSE(clipboard->entryForType(str("public.tiff").get()));
    ASSERT_TRUE(clipboard->dataForType(str("public.utf8-plain-text").get()));
    EXPECT_FALSE(clipboard->dataForType(str("public.png").get()));
    // The snapshot keeps its own entries: changing the given one later does not reach it.
    ASSERT_EQ(withData->setObjectForKey(dataOf("changed!").get(), str(kTLClipboardDataKey).get()), kZOK);
    EXPECT_EQ(clipboard->dataForType(str("public.utf8-plain-text").get())->length(), 5u);

    // A key that is not a string or an entry that is not a dictionary is refused.
    ZRef<ZMutableDictionary> bad = ZMutableDictionary::dictionary();
    ASSERT_EQ(bad->setObjectForKey(dataOf("x").get(), str("public.rtf").get()), kZOK);
    EXPECT_EQ(clipboard->setContents(bad.get()), kZErrInvalidArguments);
    EXPECT_EQ(clipboard->setContents(nullptr), kZOK);
    EXPECT_TRUE(clipboard->isEmpty());
}

}  // namespace
