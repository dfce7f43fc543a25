// Helpers of the channel message tests: a body builder over the binary
// encoder, decoding a body by its channel and code, encoding a message, and
// the Python peer's samples.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"
#include "ArborModules/BinaryCoder/ZBinaryDecoder.h"
#include "ArborModules/BinaryCoder/ZBinaryEncoder.h"
#include "Engine/TLP/Protocol/TLPChannelMessageTable.h"
#include "Engine/TLP/TLPTestSupport.h"

namespace TLPMessageTest {

using Bytes = std::vector<uint8_t>;

// A body built field by field, in the order the calls come.
class Body {
public:
    Body() : m_encoder(ZBinaryEncoder::create()) {}
    Body& i(int64_t field, int64_t v) { return check(m_encoder->encodeInt64(v, field)); }
    Body& f(int64_t field, float v) { return check(m_encoder->encodeFloat(v, field)); }
    Body& d(int64_t field, double v) { return check(m_encoder->encodeDouble(v, field)); }
    Body& s(int64_t field, const char* v) { return check(m_encoder->encodeString(ZString::constant(v).get(), field)); }
    Body& b(int64_t field, const Bytes& v) { return check(m_encoder->encodeBytes(v.data(), v.size(), field)); }
    Body& null(int64_t field) { return check(m_encoder->encodeObject(nullptr, field)); }
    Body& n(int64_t field, const Body& nested) {
        Bytes inner = nested.bytes();
        // Key, length, then the nested body, as the encoder's nested form.
        Bytes key = varint(field << 3 | 6);
        Bytes length = varint(static_cast<int64_t>(inner.size()));
        return raw(key).raw(length).raw(inner);
    }
    // Bytes as they stand, for records that are malformed on purpose.
    Body& raw(const Bytes& v) { return check(m_encoder->data()->appendBytes(v.data(), v.size())); }
    Bytes bytes() const {
        const ZMutableData* data = m_encoder->data();
        const uint8_t* p = static_cast<const uint8_t*>(data->bytes());
        return Bytes(p, p + data->length());
    }
    static Bytes varint(int64_t v) {
        uint8_t out[kZVarintMaxLength];
        return Bytes(out, out + ZVarintEncode(v, out));
    }

private:
    Body& check(ZResult r) {
        EXPECT_TRUE(r.ok());
        return *this;
    }
    ZRef<ZBinaryEncoder> m_encoder;
};

// A body decoded into a fresh message of its channel's class for its code.
struct Decoded {
    ZResult result = kZErrFail;
    ZRef<ZObject> message;  // null when the code has no class
    template <typename T>
    T* as() const {
        return ZConformsTo<T>(message.get());
    }
};

inline Decoded decode(const std::string& channel, const Bytes& body) {
    Decoded out;
    ZRef<ZBinaryDecoder> decoder;
    out.result = ZBinaryDecoder::createWithBytes(body.data(), body.size(), decoder);
    if (out.result.failed())
        return out;
    uint8_t code = 0;
    out.result = decoder->decodeUInt8(&code, 0, 0);
    if (out.result.failed())
        return out;
    const TLPChannelMessages::Entry* entry = TLPChannelMessages::entryForCode(channel, code);
    if (!entry) {
        out.result = kZErrFail;
        return out;
    }
    out.message = entry->make();
    out.result = ZConformsTo<MDataCoding>(out.message.get())->decodeWithCoder(*decoder);
    return out;
}

// Decodes into the given message (field 0 is left to the caller's body).
inline ZResult decodeInto(MDataCoding& message, const Bytes& body) {
    ZRef<ZBinaryDecoder> decoder;
    ZResult r = ZBinaryDecoder::createWithBytes(body.data(), body.size(), decoder);
    if (r.failed())
        return r;
    return message.decodeWithCoder(*decoder);
}

// The message's body; empty when encoding fails (with a test failure).
inline Bytes encode(MDataCoding& message) {
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    ZResult r = message.encodeWithCoder(*encoder);
    EXPECT_TRUE(r.ok()) << r.code();
    if (r.failed())
        return {};
    const uint8_t* p = static_cast<const uint8_t*>(encoder->data()->bytes());
    return Bytes(p, p + encoder->data()->length());
}
template <typename T>
inline Bytes encode(const ZRef<T>& message) {
    return encode(*static_cast<MDataCoding*>(message.get()));
}

inline std::string peerCommand(const std::string& arguments) {
    return "/usr/bin/python3 " + TLPTest::sourceDir() + "/tests/Engine/TLP/Protocol/tlp_channel_peer.py " + arguments;
}

// Runs the command and returns its output lines.
inline std::vector<std::string> runLines(const std::string& command) {
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return lines;
    std::string line;
    int c;
    while ((c = fgetc(pipe)) != EOF) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    if (!line.empty())
        lines.push_back(line);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return lines;
}

// The peer's samples in its order: name -> body.
inline std::vector<std::pair<std::string, Bytes>> peerSamples() {
    std::vector<std::pair<std::string, Bytes>> samples;
    for (const std::string& line : runLines(peerCommand("build"))) {
        size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        samples.emplace_back(line.substr(0, space), TLPTest::unhex(line.substr(space + 1)));
    }
    return samples;
}

// The channel of a sample name ("video.FrameData.zvs" -> "video").
inline std::string channelOf(const std::string& name) { return name.substr(0, name.find('.')); }

// The peer's verdict on each "name hex" line. The lines go through a file of
// this process's own, since tests of one program run side by side.
inline std::vector<std::string> peerCheck(const std::vector<std::pair<std::string, Bytes>>& ours) {
    std::string path = ::testing::TempDir() + "tlp_channel_ours_XXXXXX";
    int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    if (fd < 0)
        return {};
    FILE* file = fdopen(fd, "w");
    if (!file) {
        close(fd);
        return {};
    }
    for (const auto& [name, body] : ours)
        fprintf(file, "%s %s\n", name.c_str(), TLPTest::hex(body).c_str());
    fclose(file);
    std::vector<std::string> verdicts = runLines(peerCommand("check < " + path));
    unlink(path.c_str());
    return verdicts;
}

inline void expectPeerAccepts(const std::vector<std::pair<std::string, Bytes>>& ours) {
    std::vector<std::string> verdicts = peerCheck(ours);
    ASSERT_EQ(verdicts.size(), ours.size());
    for (const std::string& verdict : verdicts)
        EXPECT_EQ(verdict.rfind("ok ", 0), 0u) << verdict;
}

// The peer's samples, read once per suite, by name.
class PeerSamples : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_samples = new std::map<std::string, Bytes>;
        for (auto& [name, body] : peerSamples())
            (*s_samples)[name] = body;
    }
    static void TearDownTestSuite() {
        delete s_samples;
        s_samples = nullptr;
    }
    static Bytes body(const std::string& name) {
        auto it = s_samples->find(name);
        EXPECT_NE(it, s_samples->end()) << name;
        return it == s_samples->end() ? Bytes{} : it->second;
    }
    // Decoded; the message lives as long as the test.
    Decoded sample(const std::string& name) {
        Decoded d = decode(channelOf(name), body(name));
        EXPECT_EQ(d.result, kZOK) << name;
        m_kept.push_back(d);
        return d;
    }
    std::vector<Decoded> m_kept;
    static inline std::map<std::string, Bytes>* s_samples = nullptr;
};

}  // namespace TLPMessageTest
