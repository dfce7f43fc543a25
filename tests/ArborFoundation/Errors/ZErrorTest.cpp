#include "ArborFoundation/Errors/ZError.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Errors/ZException.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZTestStrings.h"

namespace {

TEST(ZErrorTest, HumanReadableTextFallsBackToTheDescription) {
    ZRef<ZString> text = ZString::stringWithUTF8String("Disk full");
    ZRef<ZError> withText = ZError::errorWithHumanReadableText(text.get());
    EXPECT_EQ(withText->code().code(), -1);
    EXPECT_EQ(withText->humanReadableText().get(), text.get());

    ZRef<ZError> bare = ZError::errorWithCode(kZErrNotFound, nullptr);
    EXPECT_EQ(ZTestText(bare->description()), "<ZError: -9>");
    EXPECT_EQ(ZTestText(bare->humanReadableText()), "<ZError: -9>");
    EXPECT_FALSE(bare->userInfo());

    // A value that is not a string under the key gives the description.
    ZRef<ZMutableDictionary> info = ZMutableDictionary::dictionary();
    ZRef<ZNumber> number = ZNumber::numberWithInt(12);
    EXPECT_TRUE(info->setObjectForKey(number.get(), kZErrorHumanReadableTag().get()).ok());
    ZRef<ZError> odd = ZError::errorWithCode(kZErrFail, info.get());
    EXPECT_EQ(ZTestText(odd->humanReadableText()), ZTestText(odd->description()));
    EXPECT_EQ(ZTestText(odd->description()), "<ZError: -1" + ZTestText(info->description()) + ">");
    EXPECT_TRUE(ZConformsTo<ZError>(odd.get()));
}

TEST(ZErrorTest, ExceptionDescribesWhatItHas) {
    ZRef<ZString> name = ZString::stringWithUTF8String("Range");
    ZRef<ZString> reason = ZString::stringWithUTF8String("index 4 beyond 3");
    EXPECT_EQ(ZTestText(ZException::exceptionWithName(nullptr, reason.get(), nullptr)->description()),
              "<ZException index 4 beyond 3>");
    EXPECT_EQ(ZTestText(ZException::exceptionWithName(nullptr, nullptr, nullptr)->description()), "<ZException >");
    ZRef<ZException> full = ZException::exceptionWithName(name.get(), reason.get(), nullptr);
    EXPECT_EQ(ZTestText(full->description()), "<ZException Rangeindex 4 beyond 3>");
    EXPECT_EQ(full->name().get(), name.get());
    EXPECT_EQ(full->reason().get(), reason.get());
}

}  // namespace
