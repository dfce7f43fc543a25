#include "Engine/TLP/File/TLPFileProto.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Files/ZFileManager.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Engine/TLP/TLPTestSupport.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTestStrings.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string toHex(const uint8_t* bytes, uint64_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint64_t i = 0; i < length; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 15]);
    }
    return out;
}

std::string hexOf(const ZWriteByteBuffer& buffer) { return toHex(buffer.bytes(), buffer.length()); }

// The test peer's description of a value: "-" for none, strings as they
// are, data as hex, lists in [], dictionaries in {} with sorted keys.
using Fields = std::map<std::string, std::string>;
std::string dict(const Fields& fields) {
    std::string out = "{";
    for (const auto& [key, value] : fields)
        out += (out.size() > 1 ? " " : "") + key + "=" + value;
    return out + "}";
}
std::string list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (const std::string& item : items)
        out += (out.size() > 1 ? "," : "") + item;
    return out + "]";
}
// Every byte of the string's UTF-8, a NUL included.
std::string text(const ZString* value) {
    if (!value)
        return "-";
    ZRef<ZData> utf8 = value->dataUsingEncoding(kZStringEncodingUTF8);
    if (!utf8)
        return "(no UTF-8)";
    return utf8->length() ? std::string(static_cast<const char*>(utf8->bytes()), utf8->length()) : std::string();
}
std::string number(int64_t value) { return std::to_string(value); }
std::string unsignedNumber(uint64_t value) { return std::to_string(value); }

Fields statsFields(const TLPFileStats& stats) {
    return {{"bytes", unsignedNumber(stats.bytes)},     {"files", unsignedNumber(stats.files)},
            {"forks", unsignedNumber(stats.forks)},     {"folders", unsignedNumber(stats.folders)},
            {"links", unsignedNumber(stats.links)}};
}

std::string attributesText(const ZDictionary* attributes) {
    const std::pair<const char*, ZRef<ZString>> keys[] = {
        {"created", kZFileManagerFileCreationDate()},     {"modified", kZFileManagerFileModificationDate()},
        {"changed", kZFileManagerAttributeModificationDate()}, {"accessed", kZFileManagerAccessDate()},
        {"backup", kZFileManagerBackupDate()}};
    Fields fields;
    for (const auto& [name, key] : keys)
        if (ZRef<ZDate> date = attributes->objectForKeyOfClass<ZDate>(key.get()))
            fields[name] = number(std::llround(date->intervalSinceReferenceDate() * 1e6) / 1000);
    if (ZRef<ZNumber> permissions = attributes->objectForKeyOfClass<ZNumber>(kZFilePosixPermissions().get()))
        fields["permissions"] = unsignedNumber(permissions->unsignedIntValue());
    return dict(fields);
}

// Decodes the body with our coder for the code, describes it as the peer
// does and encodes it again.
struct Decoded {
    ZResult result = kZOK;
    std::string description;
    std::string reencoded;
};

template <typename Body>
Decoded run(const Bytes& bytes, const std::function<Fields(const Body&)>& describe) {
    Decoded out;
    Body body;
    ZByteBuffer in(bytes.data(), bytes.size());
    out.result = body.decode(in);
    if (out.result.failed())
        return out;
    out.description = dict(describe(body));
    ZRef<ZWriteByteBuffer> buffer = ZWriteByteBuffer::create();
    EXPECT_EQ(body.encode(*buffer), kZOK);
    out.reencoded = hexOf(*buffer);
    return out;
}

Decoded decodeMessage(int code, const Bytes& bytes) {
    switch (code) {
    case 2:
        return run<TLPFileMessageServerCapsBody>(bytes, [](const TLPFileMessageServerCapsBody& m) {
            std::vector<std::string> codes;
            for (int64_t c : m.codes)
                codes.push_back(number(c));
            return Fields{{"word", number(m.word)},
                          {"codes", list(codes)},
                          {"separator", m.hasSeparator ? number(m.separator) : "-"}};
        });
    case 3:
        return run<TLPFileMessageStatusBody>(bytes, [](const TLPFileMessageStatusBody& m) {
            return Fields{{"status", number(m.status)}, {"text", text(m.text.get())}, {"path", text(m.path.get())}};
        });
    case 10:
        return run<TLPFileMessageOpenBody>(bytes, [](const TLPFileMessageOpenBody& m) {
            return Fields{{"mode", number(m.mode)}, {"access", number(m.access)}, {"path", text(m.path.get())}};
        });
    case 11:
        return run<TLPFileMessageOpenReplyBody>(bytes, [](const TLPFileMessageOpenReplyBody& m) {
            return Fields{{"status", number(m.status)}, {"handle", number(m.handle)}, {"size", number(m.size)}};
        });
    case 12:
        return run<TLPFileMessageReadBody>(bytes, [](const TLPFileMessageReadBody& m) {
            return Fields{{"handle", number(m.handle)},
                          {"offset", unsignedNumber(m.offset)},
                          {"length", unsignedNumber(m.length)}};
        });
    case 13:
        return run<TLPFileMessageReadReplyBody>(bytes, [](const TLPFileMessageReadReplyBody& m) {
            return Fields{{"status", number(m.status)}, {"data", toHex(m.data, m.length)}};
        });
    case 14:
        return run<TLPFileMessageWriteBody>(bytes, [](const TLPFileMessageWriteBody& m) {
            return Fields{{"handle", number(m.handle)},
                          {"offset", unsignedNumber(m.offset)},
                          {"data", toHex(m.data, m.length)}};
        });
    case 15:
        return run<TLPFileMessageWriteReplyBody>(bytes, [](const TLPFileMessageWriteReplyBody& m) {
            return Fields{{"status", number(m.status)}, {"written", unsignedNumber(m.written)}};
        });
    case 32:
        return run<TLPFileMessageReadDirBody>(bytes, [](const TLPFileMessageReadDirBody& m) {
            return Fields{{"handle", number(m.handle)}, {"maximum", unsignedNumber(m.maximum)}};
        });
    case 44:
        return run<TLPFileMessagePathStatsBody>(bytes, [](const TLPFileMessagePathStatsBody& m) {
            Fields fields = statsFields(m.stats);
            fields["final"] = m.isFinal ? "1" : "0";
            return fields;
        });
    case 51:
        return run<TLPFileMessageSharesBody>(bytes, [](const TLPFileMessageSharesBody& m) {
            std::vector<std::string> shares;
            for (const TLPFileShareRecord& s : m.shares)
                shares.push_back(dict({{"name", text(s.name.get())},
                                       {"path", text(s.path.get())},
                                       {"flags", number(s.flags)},
                                       {"native", text(s.nativePath.get())}}));
            return Fields{{"shares", list(shares)}};
        });
    case 60:
        return run<TLPFileMessageStartReceiveBody>(bytes, [](const TLPFileMessageStartReceiveBody& m) {
            return Fields{{"destination", text(m.destination.get())}};
        });
    case 61:
        return run<TLPFileMessageStartSendBody>(bytes, [](const TLPFileMessageStartSendBody& m) {
            std::vector<std::string> paths;
            for (uint64_t i = 0; i < m.paths->count(); ++i)
                paths.push_back(text(ZConformsTo<ZString>(m.paths->objectAtIndexUnretained(i))));
            return Fields{{"paths", list(paths)}};
        });
    case 62:
        return run<TLPFileMessageSessionFinishBody>(bytes, [](const TLPFileMessageSessionFinishBody&) {
            return Fields{};
        });
    case 65:
        return run<TLPFileMessageSessionStatsBody>(
            bytes, [](const TLPFileMessageSessionStatsBody& m) { return statsFields(m.stats); });
    case 66:
        return run<TLPFileMessageCreateItemBody>(bytes, [](const TLPFileMessageCreateItemBody& m) {
            Fields fields{{"kind", number(m.kind)},
                          {"name", text(m.name.get())},
                          {"attributes", attributesText(m.attributes.get())}};
            if (m.kind == TLPFileMessageCreateItemBody::kSymbolicLink)
                fields["target"] = text(m.linkTarget.get());
            if (m.kind == TLPFileMessageCreateItemBody::kFile)
                fields["size"] = number(m.size);
            return fields;
        });
    case 67:
        return run<TLPFileMessageFileDataBody>(bytes, [](const TLPFileMessageFileDataBody& m) {
            return Fields{{"data", toHex(m.data, m.length)}};
        });
    case 68:
        return run<TLPFileMessageLevelUpBody>(bytes, [](const TLPFileMessageLevelUpBody&) { return Fields{}; });
    default:
        ADD_FAILURE() << "no coder for " << code;
        return Decoded{kZErrFail, "", ""};
    }
}

std::string coderCommand(const std::string& arguments) {
    return "/usr/bin/python3 " + TLPTest::sourceDir() + "/tests/Engine/TLP/File/tlp_file_coder.py " + arguments;
}

}  // namespace

TEST(TLPFileProtoTest, VarintsAgreeWithProtobufsSignedEncoding) {
    const int64_t values[] = {0, 1, -1, -2, 63, -64, 64, INT64_MIN, INT64_MAX};
    std::string arguments = "varints";
    for (int64_t value : values)
        arguments += " " + std::to_string(value);
    ZPeerOutput output = ZRunPeerCommand(coderCommand(arguments));
    ASSERT_TRUE(output.ok) << output.text;
    std::vector<std::string> lines = output.lines();
    ASSERT_EQ(lines.size(), std::size(values));
    for (size_t i = 0; i < lines.size(); ++i) {
        ZRef<ZWriteByteBuffer> ours = ZWriteByteBuffer::create();
        ASSERT_EQ(ours->writeVarint(values[i]), kZOK);
        EXPECT_EQ(lines[i], hexOf(*ours) + " " + hexOf(*ours)) << values[i];
    }
}

TEST(TLPFileProtoTest, EveryCoderAgreesWithTheIndependentPeerBothWays) {
    ZPeerOutput samples = ZRunPeerCommand(coderCommand("samples"));
    ASSERT_TRUE(samples.ok) << samples.text;
    std::string ourEncodings;
    std::vector<std::string> descriptions;
    std::map<int, int> seen;
    for (const std::string& line : samples.lines()) {
        const size_t first = line.find(' ');
        const size_t second = line.find(' ', first + 1);
        const int code = std::stoi(line.substr(0, first));
        const std::string hex = line.substr(first + 1, second - first - 1);
        const std::string description = line.substr(second + 1);
        SCOPED_TRACE(line);
        Decoded decoded = decodeMessage(code, fromHex(hex));
        ASSERT_EQ(decoded.result, kZOK);
        EXPECT_EQ(decoded.description, description);
        EXPECT_EQ(decoded.reencoded.empty() ? "-" : decoded.reencoded, hex);
        ourEncodings += std::to_string(code) + " " + (decoded.reencoded.empty() ? "-" : decoded.reencoded) + "\n";
        descriptions.push_back(description + " " + (decoded.reencoded.empty() ? "-" : decoded.reencoded));
        ++seen[code];
    }
    // Every message that has a coder is among the samples.
    for (int code : {2, 3, 10, 11, 12, 13, 14, 15, 32, 44, 51, 60, 61, 62, 65, 66, 67, 68})
        EXPECT_GT(seen[code], 0) << code;

    // Our encodings, read back by the peer, describe the same values.
    const std::string input = ZWriteTemporaryFile(ourEncodings);
    ASSERT_FALSE(input.empty());
    ZPeerOutput back = ZRunPeerCommand(coderCommand("roundtrip < " + input));
    unlink(input.c_str());
    ASSERT_TRUE(back.ok) << back.text;
    EXPECT_EQ(back.lines(), descriptions);
}

namespace {

struct Vector {
    const char* name;
    int code;
    std::string hex;           // the body
    int32_t result;            // of decoding it
    std::string description;   // when it decodes
    std::string reencoded;     // "" when the same as hex
};

}  // namespace

TEST(TLPFileProtoTest, WireVectorsAndMalformedBodies) {
    const Vector vectors[] = {
        // The capabilities reply to request 5, less its code and request.
        {"caps", 2, "01000000261418" "1c243c4044485054647" "87a80017c820184018601880" "1b801", kZOK,
         "{codes=[10,12,14,18,30,32,34,36,40,42,50,60,61,64,62,65,66,67,68] separator=92 word=1}", ""},
        {"caps without separator", 2, "0100000004140c", kZOK, "{codes=[10,6] separator=- word=1}", ""},
        {"status -6, nothing present", 3, "0b00", kZOK, "{path=- status=-6 text=-}", ""},
        {"empty and missing strings read alike", 3, "0b060000", kZOK, "{path=- status=-6 text=-}", "0b00"},
        {"a NUL inside a string travels with it", 10, "0001" "06410042", kZOK,
         std::string("{access=1 mode=0 path=A") + '\0' + "B}", ""},
        {"negative string length is none", 10, "0001" "01", kZOK, "{access=1 mode=0 path=-}", "000100"},
        {"share record with extra bytes", 51, "02" "18" "0241" "0241" "04000000" "0241" "ffee", kZOK,
         "{shares=[{flags=4 name=A native=A path=A}]}", "02" "14" "0241" "0241" "04000000" "0241"},
        {"attributes of mask 0", 66, "0202" "41" "0200", kZOK, "{attributes={} kind=2 name=A}", ""},
        {"a date of 2021-01-01", 66, "0202" "41" "0e" "0280f0b9b9de24", kZOK,
         "{attributes={created=631152000000} kind=2 name=A}", ""},
        // Read into a date and written again, the milliseconds stay whole.
        {"a date 2 ms past a whole second", 66, "0202" "41" "0e" "0484f0b9b9de24", kZOK,
         "{attributes={modified=631152000002} kind=2 name=A}", ""},
        // Malformed bodies: the first failing field ends the decoding.
        {"truncated i32", 12, "010000", kZErrInsufficientData, "", ""},
        {"truncated varint", 12, "0100000080", kZErrInsufficientData, "", ""},
        {"varint past 64 bits", 12, "01000000ffffffffffffffffff7f", kZErrOverflow, "", ""},
        {"negative offset", 12, "0100000001", kZErrOverflow, "", ""},
        {"maximum past 32 bits", 32, "0100000080808080" "20", kZErrOverflow, "", ""},
        {"string past the end", 10, "0001" "0a41", kZErrInsufficientData, "", ""},
        {"string not UTF-8", 10, "0001" "04c328", kZErrInvalidArguments, "", ""},
        {"record past the message", 51, "02" "7e00", kZErrInsufficientData, "", ""},
        {"share count near 2^32", 51, "feffffff1f" "00", kZErrInsufficientData, "", ""},
        {"share count past 32 bits", 51, "8080808020", kZErrOverflow, "", ""},
        {"send count near 2^32", 61, "feffffff1f" "00", kZErrInsufficientData, "", ""},
        {"negative send count", 61, "01", kZErrOverflow, "", ""},
        {"negative attributes length", 66, "0202" "41" "01", kZErrOverflow, "", ""},
        {"attributes record past the message", 66, "0202" "41" "0a00", kZErrInsufficientData, "", ""},
        {"negative file data length", 67, "01", kZErrInvalidArguments, "", ""},
        {"file data past the message", 67, "0a41", kZErrInsufficientData, "", ""},
        {"write data past the message", 14, "01000000" "00" "0a41", kZErrInsufficientData, "", ""},
        {"status past 32 bits", 3, "8080808020" "00", kZErrOverflow, "", ""},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.name);
        Decoded decoded = decodeMessage(v.code, fromHex(v.hex));
        EXPECT_EQ(decoded.result.code(), v.result);
        if (v.result != kZOK)
            continue;
        EXPECT_EQ(decoded.description, v.description);
        EXPECT_EQ(decoded.reencoded, v.reencoded.empty() ? v.hex : v.reencoded);
    }
}

TEST(TLPFileProtoTest, StringsDatesAndTypesAtTheirEdges) {
    // A missing string and an empty one are the same single byte.
    for (ZRef<ZString> value : {ZRef<ZString>(), ZString::string()}) {
        ZRef<ZWriteByteBuffer> out = ZWriteByteBuffer::create();
        ASSERT_EQ(TLPWriteString(*out, value.get()), kZOK);
        EXPECT_EQ(hexOf(*out), "00");
    }
    // A string cut short leaves the cursor just after its length.
    const Bytes cut = fromHex("0a4142");
    ZByteBuffer in(cut.data(), cut.size());
    ZRef<ZString> untouched = ZString::constant("kept");
    EXPECT_EQ(TLPReadString(in, untouched), kZErrInsufficientData);
    EXPECT_EQ(in.position(), 1u);
    EXPECT_EQ(ZTestText(untouched.get()), "kept");

    // A date read from the wire goes back out as the same milliseconds, up
    // to the range a date keeps every millisecond of (2^38 s); beyond it, as
    // the limit of its sign, which in turn stays the limit.
    const int64_t exact = (int64_t{1} << 38) * 1000;
    const struct {
        int64_t wire;
        int64_t back;
    } dates[] = {
        {0, 0}, {1, 1}, {-1, -1}, {999, 999}, {1700000000123, 1700000000123}, {-1700000000123, -1700000000123},
        {4294967296000 - 1, 4294967296000 - 1}, {4294967296000 + 1, 4294967296000 + 1},
        {253402300799999, 253402300799999},  // the last millisecond of the year 9999
        {exact, exact}, {-exact, -exact}, {exact + 1, INT64_MAX}, {-exact - 1, INT64_MIN},
        {-2251799813685216, INT64_MIN}, {INT64_MAX, INT64_MAX}, {INT64_MIN, INT64_MIN},
    };
    for (const auto& d : dates) {
        SCOPED_TRACE(d.wire);
        ZRef<ZWriteByteBuffer> wire = ZWriteByteBuffer::create();
        ASSERT_EQ(wire->writeVarint(1u), kZOK);  // the first date's bit
        ASSERT_EQ(wire->writeVarint(d.wire), kZOK);
        int64_t back = d.wire;
        for (int round = 0; round < 2; ++round) {
            ZByteBuffer in(wire->bytes(), wire->length());
            ZRef<ZDictionary> attributes;
            ASSERT_EQ(TLPFileAttributes::decode(in, attributes), kZOK);
            wire = ZWriteByteBuffer::create();
            ASSERT_EQ(TLPFileAttributes::encode(*wire, attributes.get()), kZOK);
            ZByteBuffer out(wire->bytes(), wire->length());
            uint32_t mask = 0;
            ASSERT_EQ(out.readVarint32(&mask), kZOK);
            ASSERT_EQ(out.readVarint(&back), kZOK);
            EXPECT_EQ(back, d.back);
        }
    }

    // A date too far off for 64-bit milliseconds travels as the largest,
    // never wrapped; one that is no number is refused.
    for (double seconds : {1e300, std::nan("")}) {
        ZRef<ZMutableDictionary> attributes = ZMutableDictionary::dictionary();
        ASSERT_EQ(attributes->setObjectForKey(ZDate::dateWithTimeIntervalSinceReferenceDate(seconds).get(),
                                              kZFileManagerAccessDate().get()),
                  kZOK);
        ZRef<ZWriteByteBuffer> out = ZWriteByteBuffer::create();
        const ZResult encoded = TLPFileAttributes::encode(*out, attributes.get());
        EXPECT_EQ(encoded.code(), std::isnan(seconds) ? kZErrInvalidArguments : kZOK);
        if (encoded.ok()) {
            EXPECT_EQ(hexOf(*out), "10" "feffffffffffffffff01");  // access bit, INT64_MAX
        }
    }
    ZRef<ZWriteByteBuffer> out;
    // Permissions of 0 are left out.
    ZRef<ZMutableDictionary> zero = ZMutableDictionary::dictionary();
    ASSERT_EQ(zero->setObjectForKey(ZNumber::numberWithInt(0).get(), kZFilePosixPermissions().get()), kZOK);
    out = ZWriteByteBuffer::create();
    ASSERT_EQ(TLPFileAttributes::encode(*out, zero.get()), kZOK);
    EXPECT_EQ(hexOf(*out), "00");

    const std::pair<ZRef<ZString>, TLPFileType> types[] = {
        {kZFileManagerFileTypeDirectory(), TLPFileTypeDirectory},
        {kZFileManagerFileTypeRegular(), TLPFileTypeRegular},
        {kZFileManagerFileTypeSymbolicLink(), TLPFileTypeSymbolicLink},
        {kZFileManagerFileTypeSocket(), TLPFileTypeSocket},
        {kZFileManagerFileTypeCharacterSpecial(), TLPFileTypeCharacterSpecial},
        {kZFileManagerFileTypeBlockSpecial(), TLPFileTypeBlockSpecial},
        {kZFileManagerFileTypeFIFO(), TLPFileTypeFIFO},
        {ZString::constant("kZFileManagerFileTypeUnknown"), TLPFileTypeUnknown},
        {nullptr, TLPFileTypeUnknown},
    };
    for (const auto& [type, code] : types)
        EXPECT_EQ(TLPFileTypeFromFileManagerType(type.get()), code) << text(type.get());
}
