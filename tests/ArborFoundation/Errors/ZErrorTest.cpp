#include "ArborFoundation/Errors/ZError.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Errors/ZException.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

namespace {

std::string utf8(const ZRef<ZString>& s) { return s ? s->UTF8String() : "(null)"; }

TEST(ZErrorTest, HumanReadableTextFallsBackToTheDescription) {
    ZRef<ZString> text = ZString::stringWithUTF8String("Disk full");
    ZRef<ZError> withText = ZError::errorWithHumanReadableText(text.get());
    EXPECT_EQ(withText->code().code(), -1);
    EXPECT_EQ(withText->humanReadableText().get(), text.get());

    ZRef<ZError> bare = ZError::errorWithCode(kZErrNotFound, nullptr);
    EXPECT_EQ(utf8(bare->description()), "<ZError: -9>");
    EXPECT_EQ(utf8(bare->humanReadableText()), "<ZError: -9>");
    EXPECT_FALSE(bare->userInfo());

    // A value that is not a string under the key gives the description.
    ZRef<ZMutableDictionary> info = ZMutableDictionary::dictionary();
    ZRef<ZNumber> number = ZNumber::numberWithInt(12);
    EXPECT_TRUE(info->setObjectForKey(number.get(), kZErrorHumanReadableTag().get()).ok());
    ZRef<ZError> odd = ZError::errorWithCode(kZErrFail, info.get());
    EXPECT_EQ(utf8(odd->humanReadableText()), utf8(odd->description()));
    EXPECT_EQ(utf8(odd->description()), "<ZError: -1" + utf8(info->description()) + ">");
    EXPECT_TRUE(ZConformsTo<ZError>(odd.get()));
}

TEST(ZErrorTest, ExceptionDescribesWhatItHas) {
    ZRef<ZString> name = ZString::stringWithUTF8String("Range");
    ZRef<ZString> reason = ZString::stringWithUTF8String("index 4 beyond 3");
    EXPECT_EQ(utf8(ZException::exceptionWithName(nullptr, reason.get(), nullptr)->description()),
              "<ZException index 4 beyond 3>");
    EXPECT_EQ(utf8(ZException::exceptionWithName(nullptr, nullptr, nullptr)->description()), "<ZException >");
    ZRef<ZException> full = ZException::exceptionWithName(name.get(), reason.get(), nullptr);
    EXPECT_EQ(utf8(full->description()), "<ZException Rangeindex 4 beyond 3>");
    EXPECT_EQ(full->name().get(), name.get());
    EXPECT_EQ(full->reason().get(), reason.get());
}

}  // namespace
