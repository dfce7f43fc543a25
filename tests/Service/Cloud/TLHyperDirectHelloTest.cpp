#include "Service/Cloud/TLHyperDirectHello.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Crypto/ZAESCryptorECB.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZHexText.h"
#include "Support/ZTestStrings.h"

namespace {

ZRef<ZString> S(const char* text) { return ZTestString(text); }

const uint8_t kKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const char kKeyHex[] = "000102030405060708090a0b0c0d0e0f";

std::string peer(const std::string& arguments) {
    const char* source = std::getenv("TELVANE_SOURCE_DIR");
    const std::string script = std::string(source ? source : ".") + "/tests/Service/Cloud/hyper_hello.py";
    ZPeerOutput output = ZRunPeerCommand("/usr/bin/python3 '" + script + "' " + arguments);
    EXPECT_TRUE(output.ok) << arguments;
    return output.lines().empty() ? "" : output.lines()[0];
}

// A hello sealed by hand: the length word, the given list bytes, then
// filler, encrypted with the test key.
std::vector<uint8_t> sealed(uint32_t length, const ZData* list, size_t total = TLHyperDirectHello::kLength) {
    std::vector<uint8_t> plain(total, 0x5a);
    for (int i = 0; i < 4 && size_t(i) < total; ++i)
        plain[i] = static_cast<uint8_t>(length >> (8 * i));
    if (list)
        std::copy_n(static_cast<const uint8_t*>(list->bytes()), std::min(list->length(), total - 4), plain.begin() + 4);
    std::vector<uint8_t> out(total);
    ZRef<ZAESCryptorECB> cryptor = ZAESCryptorECB::cryptorWithKey(kKey, 128);
    EXPECT_TRUE(cryptor->encrypt(plain.data(), static_cast<int64_t>(total), out.data()).ok());
    return out;
}

TEST(TLHyperDirectHelloTest, OursIsReadByTheOutsidePeerAndTheirsByUs) {
    ZRef<ZAESCryptorECB> cryptor = ZAESCryptorECB::cryptorWithKey(kKey, 128);
    ASSERT_TRUE(cryptor);
    ZRef<ZData> hello;
    ASSERT_TRUE(TLHyperDirectHello::make(cryptor.get(), S("server-uid").get(), S("tok-1").get(), hello).ok());
    ASSERT_EQ(TLHyperDirectHello::kLength, hello->length());
    EXPECT_EQ("ok", peer(std::string("check ") + kKeyHex + " server-uid tok-1 " + ZHexOf(hello->bytes(), hello->length())));
    // Random filler: two hellos differ.
    ZRef<ZData> again;
    ASSERT_TRUE(TLHyperDirectHello::make(cryptor.get(), S("server-uid").get(), S("tok-1").get(), again).ok());
    EXPECT_FALSE(hello->isEqual(again.get()));

    const std::vector<uint8_t> theirs = ZBytesOfHex(peer(std::string("make ") + kKeyHex + " viewer-uid tok-1"));
    ASSERT_EQ(TLHyperDirectHello::kLength, theirs.size());
    EXPECT_EQ(0, TLHyperDirectHello::check(cryptor.get(), theirs.data(), theirs.size(), S("tok-1").get(),
                                           S("viewer-uid").get()).code());
    EXPECT_EQ(-1, TLHyperDirectHello::check(cryptor.get(), theirs.data(), theirs.size(), S("tok-2").get(),
                                            S("viewer-uid").get()).code());
    EXPECT_EQ(-1, TLHyperDirectHello::check(cryptor.get(), theirs.data(), theirs.size(), S("tok-1").get(),
                                            S("other-uid").get()).code());
    // Under another key the list does not decode.
    ZRef<ZAESCryptorECB> other = ZAESCryptorECB::cryptorWithKey("0123456789abcdef", 128);
    EXPECT_EQ(-1, TLHyperDirectHello::check(other.get(), theirs.data(), theirs.size(), S("tok-1").get(),
                                            S("viewer-uid").get()).code());
}

TEST(TLHyperDirectHelloTest, RefusesMalformedHellos) {
    ZRef<ZAESCryptorECB> cryptor = ZAESCryptorECB::cryptorWithKey(kKey, 128);
    ZRef<ZMutableData> list = ZPropertyList::binaryDataWithPropertyList(
        ZDictionary::dictionaryWithNullTerminatedPairs({S("v").get(), S("machine_uid").get(), S("t").get(),
                                                        S("token").get()}).get());
    ZRef<ZMutableData> notDictionary = ZPropertyList::binaryDataWithPropertyList(S("t").get());
    ZRef<ZMutableData> onlyToken = ZPropertyList::binaryDataWithPropertyList(
        ZDictionary::dictionaryWithObjectForKey(S("t").get(), S("token").get()).get());
    const uint32_t n = static_cast<uint32_t>(list->length());
    const struct {
        const char* label;
        std::vector<uint8_t> bytes;
        const char* peerMachine;
        int32_t expected;
    } cases[] = {
        {"good", sealed(n, list.get()), "v", 0},
        {"good in a shorter frame", sealed(n, list.get(), 128), "v", 0},
        {"unaligned", std::vector<uint8_t>(1023, 0), "v", -1},
        {"too long", std::vector<uint8_t>(1040, 0), "v", -1},
        {"empty", {}, "v", -10},
        {"length past the frame", sealed(1021, list.get()), "v", -1},
        {"length at most 1020 but past the list", sealed(1020, list.get()), "v", -1},
        {"length beyond 32 bits of sense", sealed(0xffffffffu, list.get()), "v", -1},
        {"not a dictionary", sealed(static_cast<uint32_t>(notDictionary->length()), notDictionary.get()), "v", -1},
        {"machine missing on one side", sealed(static_cast<uint32_t>(onlyToken->length()), onlyToken.get()), "v", -1},
        {"machine missing on both sides", sealed(static_cast<uint32_t>(onlyToken->length()), onlyToken.get()),
         nullptr, 0},
        {"another sender", sealed(n, list.get()), "w", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.expected, TLHyperDirectHello::check(cryptor.get(), c.bytes.data(), c.bytes.size(), S("t").get(),
                                                        c.peerMachine ? S(c.peerMachine).get() : nullptr)
                                  .code());
    }
}

TEST(TLHyperDirectHelloTest, IdentifiersMustFitTheFrame) {
    ZRef<ZAESCryptorECB> cryptor = ZAESCryptorECB::cryptorWithKey(kKey, 128);
    // Find the longest identifier that still fits: its list is 1019 bytes at
    // most, and one more character is refused.
    size_t longest = 0;
    for (size_t length = 900; length < 1100; ++length) {
        ZRef<ZData> hello;
        const ZResult result =
            TLHyperDirectHello::make(cryptor.get(), S(std::string(length, 'm').c_str()).get(), S("t").get(), hello);
        if (result.failed()) {
            EXPECT_EQ(kZErrInvalidArguments, result.code());
            EXPECT_FALSE(hello);
            break;
        }
        longest = length;
        ZRef<ZMutableData> list = ZPropertyList::binaryDataWithPropertyList(
            ZDictionary::dictionaryWithNullTerminatedPairs({S(std::string(length, 'm').c_str()).get(),
                                                            S("machine_uid").get(), S("t").get(), S("token").get()})
                .get());
        EXPECT_LE(list->length(), TLHyperDirectHello::kMaxListLength);
        EXPECT_EQ(0, TLHyperDirectHello::check(cryptor.get(), hello->bytes(), hello->length(), S("t").get(),
                                               S(std::string(length, 'm').c_str()).get()).code());
    }
    ASSERT_GT(longest, 900u);
    ASSERT_LT(longest, 1099u);
    ZRef<ZMutableData> refused = ZPropertyList::binaryDataWithPropertyList(
        ZDictionary::dictionaryWithNullTerminatedPairs({S(std::string(longest + 1, 'm').c_str()).get(),
                                                        S("machine_uid").get(), S("t").get(), S("token").get()})
            .get());
    EXPECT_GT(refused->length(), TLHyperDirectHello::kMaxListLength);
    ZRef<ZData> hello;
    EXPECT_EQ(kZErrInvalidArguments,
              TLHyperDirectHello::make(cryptor.get(), nullptr, S("t").get(), hello).code());
}

}  // namespace
