#include "Engine/TLP/File/TLPFileServer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Files/ZFileManager.h"
#include "ArborFoundation/Files/ZScopedDescriptor.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/System/ZFileIconExtractor.h"
#include "ArborFoundation/System/ZSystemDirectories.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/File/MTLPFileShareProvider.h"
#include "Engine/TLP/File/TLPFileProto.h"
#include "Engine/TLP/File/TLPFileServerShare.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "Engine/TLP/Protocol/TLPAuthMethod.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/TLPClock.h"
#include "Engine/TLP/TLPTestSupport.h"
#include "Engine/TLP/TLPTransportSrc.h"
#include "Platform/Files/ZFileManagerPosix.h"
#include "Support/ZForkedChild.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestOutputStream.h"
#include "Support/ZTestStrings.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Offers the shares it was given.
class TestShareProvider : public ZObject, public MTLPFileShareProvider {
public:
    static constexpr char kClassName[] = "TestShareProvider";
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<TestShareProvider, ZObject, MTLPFileShareProvider>(this, name);
    }
    ZRef<ZArray> shares() override { return list; }
    ZRef<ZMutableArray> list = ZMutableArray::array();
};

class FailureLog : public ZObject {
public:
    static constexpr char kClassName[] = "FileFailureLog";
    ZClassName className() const override { return kClassName; }
    std::vector<int32_t> codes;
    void failed(TLPServerModule*, ZResult code) { codes.push_back(code.code()); }
};

struct Reply {
    int code = -1;
    int64_t request = 0;
    Bytes body;
};

// Builds a request body field by field.
struct Body {
    ZRef<ZWriteByteBuffer> out = ZWriteByteBuffer::create();
    Body& byte(uint8_t value) {
        EXPECT_EQ(TLPWriteByte(*out, value), kZOK);
        return *this;
    }
    Body& i32(int32_t value) {
        EXPECT_EQ(TLPWriteInt32(*out, value), kZOK);
        return *this;
    }
    Body& varint(int64_t value) {
        EXPECT_EQ(out->writeVarint(value), kZOK);
        return *this;
    }
    Body& string(const std::string& text) {
        varint(static_cast<int64_t>(text.size()));
        EXPECT_EQ(out->write(text.data(), text.size()), kZOK);
        return *this;
    }
    Body& raw(const Bytes& bytes) {
        EXPECT_EQ(out->write(bytes.data(), bytes.size()), kZOK);
        return *this;
    }
    Bytes bytes() const { return Bytes(out->bytes(), out->bytes() + out->length()); }
};

// A fixture tree with a writable share "rw", a read-only share "ro", a
// folder "rw2" whose name merely begins like the share's and a folder
// "outside" that no share offers.
struct Fixture {
    ZTemporaryDirectory tree;
    ZRef<TLPFileServer> module;
    ZRef<ZTestOutputStream> output = ZTestOutputStream::create();
    ZRef<TestShareProvider> provider{new TestShareProvider};
    ZRef<FailureLog> failures{new FailureLog};
    size_t consumed = 0;

    // Without the provider the module offers its default shares.
    explicit Fixture(bool hasProvider = true) {
        std::filesystem::create_directories(tree / "rw/d");
        std::filesystem::create_directories(tree / "ro/e");
        std::filesystem::create_directories(tree / "rw2");
        std::filesystem::create_directories(tree / "outside");
        EXPECT_TRUE(ZWriteFile(tree / "rw/f", "0123456789"));
        EXPECT_TRUE(ZWriteFile(tree / "rw/d/f", "inner"));
        EXPECT_TRUE(ZWriteFile(tree / "ro/g", "read only"));
        EXPECT_TRUE(ZWriteFile(tree / "rw2/x", "neighbour"));
        EXPECT_TRUE(ZWriteFile(tree / "outside/x", "secret"));
        EXPECT_EQ(symlink("../outside", (tree / "rw/up").c_str()), 0);
        EXPECT_EQ(symlink((tree / "outside/x").c_str(), (tree / "rw/abs").c_str()), 0);
        EXPECT_EQ(symlink("d/f", (tree / "rw/in").c_str()), 0);
        EXPECT_EQ(mkfifo((tree / "rw/fifo").c_str(), 0600), 0);
        addShare("rw", "rw", kTLPFileShareReadable | kTLPFileShareWritable);
        addShare("ro", "ro", kTLPFileShareReadable);
        ZRef<ZObject> object = TLPFileServer::create();
        module.reset(ZConformsTo<TLPFileServer>(object.get()));
        module->addFailureObserver(ZSelector::createWithMethod(failures.get(), &FailureLog::failed));
        module->startWithOutput(output.get(), hasProvider ? provider.get() : nullptr);
    }
    ~Fixture() {
        module->removeFailureObserversForTarget(failures.get());
        module->stop();
    }
    void addShare(const std::string& name, const std::string& folder, int32_t flags) {
        ZRef<TLPFileServerShare> share = TLPFileServerShare::create(
            ZTestString(name).get(), ZTestString(tree / folder).get(), flags, nullptr);
        ASSERT_NE(share, nullptr);
        ASSERT_EQ(provider->list->addObject(share.get()), kZOK);
    }
    // The request path of a name in the tree.
    std::string P(const std::string& name) const { return tree / name; }

    // Sends one message (code, request number, body) framed by its length.
    void send(const Bytes& payload) {
        Bytes framed;
        uint8_t prefix[kZVarintMaxLength];
        framed.assign(prefix, prefix + ZVarintEncode(static_cast<int64_t>(payload.size()), prefix));
        framed.insert(framed.end(), payload.begin(), payload.end());
        module->receiveData(1, framed.data(), framed.size());
    }
    void send(uint8_t code, int64_t request, const Body& body) {
        send(Body().byte(code).varint(request).raw(body.bytes()).bytes());
    }
    // The replies written since the last call.
    std::vector<Reply> replies() {
        const std::string text = output->text();
        std::vector<Reply> out;
        while (consumed < text.size()) {
            ZByteBuffer in(text.data() + consumed, text.size() - consumed);
            int64_t length = 0;
            EXPECT_EQ(in.readVarint(&length), kZOK);
            Bytes payload(in.currentPointer(), in.currentPointer() + length);
            consumed += in.position() + static_cast<size_t>(length);
            Reply reply;
            ZByteBuffer message(payload.data(), payload.size());
            uint8_t code = 0;
            EXPECT_EQ(TLPReadByte(message, code), kZOK);
            EXPECT_EQ(message.readVarint(&reply.request), kZOK);
            reply.code = code;
            reply.body.assign(message.currentPointer(), message.currentPointer() + message.remaining());
            out.push_back(reply);
        }
        return out;
    }
    // Sends and answers the one reply (code -1 when there is none).
    Reply ask(uint8_t code, int64_t request, const Body& body) {
        send(code, request, body);
        std::vector<Reply> all = replies();
        EXPECT_LE(all.size(), 1u);
        return all.empty() ? Reply() : all.front();
    }

    // Requests and their statuses.
    int32_t status(const Reply& reply) {
        ZByteBuffer in(reply.body.data(), reply.body.size());
        if (reply.code == TLPFileMessageStatus) {
            TLPFileMessageStatusBody body;
            EXPECT_EQ(body.decode(in), kZOK);
            lastStatusPath = body.path ? ZTestText(body.path.get()) : "-";
            return body.status;
        }
        int32_t value = 0;
        EXPECT_EQ(in.readInt32(&value), kZOK);
        if (reply.code == TLPFileMessageOpenReply || reply.code == TLPFileMessageOpenDirReply) {
            EXPECT_EQ(in.readInt32(&lastHandle), kZOK);
        }
        return value;
    }
    int32_t open(const std::string& path, uint8_t access = 1, uint8_t mode = 0) {
        return status(ask(TLPFileMessageOpen, 1, Body().byte(mode).byte(access).string(path)));
    }
    int32_t openDir(const std::string& path) { return status(ask(TLPFileMessageOpenDir, 2, Body().string(path))); }
    int32_t createDir(const std::string& path, bool intermediate = false) {
        return status(ask(TLPFileMessageCreateDir, 3, Body().string(path).byte(intermediate ? 1 : 0)));
    }
    int32_t remove(const std::string& path) { return status(ask(TLPFileMessageDelete, 4, Body().string(path))); }
    int32_t move(const std::string& from, const std::string& to) {
        return status(ask(TLPFileMessageMove, 5, Body().string(from).string(to)));
    }
    TLPFileMessageReadReplyBody read(int32_t handle, uint64_t offset, uint64_t length, Bytes& data) {
        Reply reply = ask(TLPFileMessageRead, 6, Body().i32(handle).varint(static_cast<int64_t>(offset)).varint(
                                                     static_cast<int64_t>(length)));
        EXPECT_EQ(reply.code, TLPFileMessageReadReply);
        data = reply.body;  // keeps the bytes the reply points into
        TLPFileMessageReadReplyBody body;
        ZByteBuffer in(data.data(), data.size());
        EXPECT_EQ(body.decode(in), kZOK);
        return body;
    }
    // Status and entries of one readdir.
    int32_t readDir(int32_t handle, uint32_t maximum, std::vector<TLPFileDirEntry>& entries) {
        Reply reply = ask(TLPFileMessageReadDir, 7, Body().i32(handle).varint(maximum));
        EXPECT_EQ(reply.code, TLPFileMessageReadDirReply);
        ZByteBuffer in(reply.body.data(), reply.body.size());
        int32_t status = 0, count = 0;
        EXPECT_EQ(in.readInt32(&status), kZOK);
        EXPECT_EQ(in.readInt32(&count), kZOK);
        for (int32_t i = 0; i < count; ++i) {
            int64_t length = 0;
            EXPECT_EQ(in.readVarint(&length), kZOK);
            ZByteBuffer record;
            EXPECT_EQ(TLPReadRecord(in, length, record), kZOK);
            TLPFileDirEntry entry;
            EXPECT_EQ(entry.decode(record), kZOK);
            entries.push_back(entry);
        }
        EXPECT_EQ(in.remaining(), 0u);
        return status;
    }

    int32_t lastHandle = 0;
    std::string lastStatusPath;
};

std::string hex(const Bytes& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

std::string contents(const TLPFileMessageReadReplyBody& body) {
    return std::string(reinterpret_cast<const char*>(body.data), body.length);
}

}  // namespace

TEST(TLPFileServerTest, ClaimsFileChannelsAnswersCapabilitiesAndUnknownMessages) {
    // The protocol server finds the module among the registered ones.
    ZRef<ZClassFactory> factory = ZClassFactory::shared();
    int registered = 0;
    for (int64_t i = 0; i < factory->implementationCount(true, TLPServerModule::kClassName); ++i) {
        ZRef<ZObject> module = factory->createInstance(true, TLPServerModule::kClassName, i);
        registered += module && std::string(module->className()) == "TLPFileServer";
    }
    EXPECT_EQ(registered, 1);
    const std::pair<std::string, bool> names[] = {
        {"FILE", true}, {"FILES", true}, {"FIL", false}, {"file", false}, {"", false}, {"XFILE", false}};
    for (const auto& [name, isClaimed] : names) {
        ZRef<ZObject> object = TLPFileServer::create();
        TLPFileServer* module = ZConformsTo<TLPFileServer>(object.get());
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(ZConformsTo<TLPServerModule>(object.get()), module);
        EXPECT_TRUE(module->requiresAuthentication());
        EXPECT_EQ(module->acceptsChannel(9, reinterpret_cast<const uint8_t*>(name.data()), name.size()), isClaimed)
            << name;
        EXPECT_EQ(module->channel(), isClaimed ? 9 : -1) << name;
    }

    Fixture f;
    f.send(Body().byte(TLPFileMessageClientCaps).varint(5).i32(77).bytes());
    f.send(Bytes{});
    f.send(Body().byte(99).varint(7).bytes());
    f.send(Body().byte(0).varint(INT64_MIN).bytes());
    std::vector<Reply> replies = f.replies();
    ASSERT_EQ(replies.size(), 4u);
    const std::string frames = f.output->text();
    EXPECT_EQ(hex(Bytes(frames.begin(), frames.end())),
              "42"  // the frame's length: 33
              "020a01000000261418" "1c243c4044485054647" "87a80017c820184018601880" "1b801"
              "08" "03000b00"
              "08" "030e0b00"
              "1a" "03ffffffffffffffffff01" "0b00");  // the request number comes back unchanged
    EXPECT_TRUE(f.failures->codes.empty());
}

TEST(TLPFileServerTest, ThePathCheckConfinesEveryOperationToItsShare) {
    const std::string longName(256, 'n');
    const std::string longestName(255, 'n');
    struct Case {
        std::string path;  // below the tree; "!" + text for a path taken as it is
        // Statuses of open for reading, opendir, createdir, delete, move
        // from the path to rw/new, move from rw/f to the path.
        int32_t open, openDir, createDir, remove, moveFrom, moveTo;
    };
    const Case cases[] = {
        {"rw/f", 0, -1, -8, 0, 0, -8},
        {"rw/d", -4, 0, -8, 0, 0, -8},
        {"rw/missing", -9, -9, 0, -9, -9, 0},
        {"rw/in", 0, -1, -8, 0, 0, -8},          // a link within the share
        {"rw/fifo", -4, -1, -8, 0, 0, -8},       // not a regular file
        {"rw", -4, 0, -8, -4, -4, -4},           // the share itself
        {"rw/", -4, 0, -8, -4, -4, -4},
        {"rw//d", -4, 0, -8, 0, 0, -8},
        {"rw/" + longestName, -9, -9, 0, -9, -9, 0},
        {"rw/" + longName, -5, -5, -5, -5, -5, -5},
        {"rw/../rw/f", -5, -5, -5, -5, -5, -5},
        {"rw/./f", -5, -5, -5, -5, -5, -5},
        {"rw/d/..", -5, -5, -5, -5, -5, -5},
        {"rw/d/.", -5, -5, -5, -5, -5, -5},
        {"rw/..", -5, -5, -5, -5, -5, -5},
        {"rw/up", -4, -4, -8, 0, 0, -8},         // a link leading outside: only the link itself is touched
        {"rw/up/x", -4, -4, -4, -4, -4, -4},
        {"rw/abs", -4, -4, -8, 0, 0, -8},
        {"rw2/x", -4, -4, -4, -4, -4, -4},       // the share's name is no prefix of another folder
        {"outside/x", -4, -4, -4, -4, -4, -4},
        {"ro/g", 0, -1, -4, -4, -4, -4},         // read-only share
        {"ro/e", -4, 0, -4, -4, -4, -4},
        {"!relative/f", -4, -4, -4, -4, -4, -4},
        {"!", -1, -1, -1, -1, -1, -1},           // no path at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const int32_t expected[] = {c.open, c.openDir, c.createDir, c.remove, c.moveFrom, c.moveTo};
        for (int operation = 0; operation < 6; ++operation) {
            SCOPED_TRACE(operation);
            Fixture f;  // each operation on an untouched tree
            const std::string path = c.path[0] == '!' ? c.path.substr(1) : f.P(c.path);
            int32_t got = 0;
            switch (operation) {
            case 0: got = f.open(path); break;
            case 1: got = f.openDir(path); break;
            case 2: got = f.createDir(path); break;
            case 3: got = f.remove(path); break;
            case 4: got = f.move(path, f.P("rw/new")); break;
            default: got = f.move(f.P("rw/f"), path); break;
            }
            EXPECT_EQ(got, expected[operation]);
            // Nothing outside the shares was touched.
            EXPECT_EQ(ZReadFile(f.P("outside/x")), "secret");
            EXPECT_EQ(ZReadFile(f.P("rw2/x")), "neighbour");
            EXPECT_EQ(ZReadFile(f.P("ro/g")), "read only");
        }
    }
    // A path with NUL, and one over 4095 bytes.
    Fixture f;
    const std::string withNul = f.P("rw/f") + std::string(1, '\0') + "x";
    EXPECT_EQ(f.open(withNul), -5);
    EXPECT_EQ(f.open(f.P("rw/") + std::string(4096, 'a')), -5);
}

TEST(TLPFileServerTest, OpenModesHandlesAndTheirNumbers) {
    struct Case {
        const char* name;
        uint8_t access, mode;
        bool exists;
        int32_t status;
        const char* contentsAfter;  // null: the file does not exist
        int64_t size;               // in the reply
    };
    const Case cases[] = {
        {"read", 1, 0, true, 0, "old", 3},
        {"read missing", 1, 0, false, -9, nullptr, 0},
        {"read ignores the mode", 1, 7, true, 0, "old", 3},
        {"new", 2, 0, false, 0, "", 0},
        {"new over existing", 2, 0, true, -8, "old", 0},
        {"create or truncate", 2, 1, true, 0, "", 0},
        {"create or truncate, missing", 2, 1, false, 0, "", 0},
        {"append", 2, 2, true, 0, "old", 3},
        {"append, missing", 2, 2, false, -9, nullptr, 0},
        {"append or create", 2, 3, true, 0, "old", 3},
        {"append or create, missing", 2, 3, false, 0, "", 0},
        {"truncate", 2, 4, true, 0, "", 0},
        {"truncate, missing", 2, 4, false, -9, nullptr, 0},
        {"mode 5", 2, 5, true, -5, "old", 0},
        {"mode 6", 2, 6, false, -5, nullptr, 0},
        {"mode 7", 2, 7, true, -5, "old", 0},
        {"mode 8 is 0 in its low bits", 2, 8, false, 0, "", 0},
        {"access 0", 0, 0, true, -5, "old", 0},
        {"access 3", 3, 0, true, -5, "old", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const std::string path = f.P("rw/target");
        if (c.exists) {
            ASSERT_TRUE(ZWriteFile(path, "old"));
        }
        Reply reply = f.ask(TLPFileMessageOpen, 11, Body().byte(c.mode).byte(c.access).string(path));
        ASSERT_EQ(reply.code, TLPFileMessageOpenReply);
        EXPECT_EQ(reply.request, 11);
        TLPFileMessageOpenReplyBody body;
        ZByteBuffer in(reply.body.data(), reply.body.size());
        ASSERT_EQ(body.decode(in), kZOK);
        EXPECT_EQ(body.status, c.status);
        EXPECT_EQ(body.handle, c.status == 0 ? 1 : 0);
        EXPECT_EQ(body.size, c.size);
        EXPECT_EQ(ZPathExists(path), c.contentsAfter != nullptr);
        if (c.contentsAfter) {
            EXPECT_EQ(ZReadFile(path), c.contentsAfter);
        }
    }

    // Handles count from 1 and are never given out again; folders have
    // numbers of their own.
    Fixture f;
    const int32_t expectedHandles[] = {1, 2, 3};
    for (int32_t expected : expectedHandles) {
        ASSERT_EQ(f.open(f.P("rw/f")), 0);
        EXPECT_EQ(f.lastHandle, expected);
        EXPECT_EQ(f.status(f.ask(TLPFileMessageClose, 8, Body().i32(expected))), 0);
    }
    EXPECT_EQ(f.status(f.ask(TLPFileMessageClose, 8, Body().i32(3))), -3);  // closed already
    ASSERT_EQ(f.openDir(f.P("rw")), 0);
    EXPECT_EQ(f.lastHandle, 1);
    ASSERT_EQ(f.open(f.P("rw/f")), 0);
    EXPECT_EQ(f.lastHandle, 4);
}

TEST(TLPFileServerTest, ReadsAndWritesByHandle) {
    Fixture f;
    std::string big(2 * TLPFileServer::kMaxReadLength, 'b');
    ASSERT_TRUE(ZWriteFile(f.P("rw/big"), big));
    ASSERT_EQ(f.open(f.P("rw/f")), 0);
    const int32_t small = f.lastHandle;
    ASSERT_EQ(f.open(f.P("rw/big")), 0);
    const int32_t large = f.lastHandle;
    struct Case {
        int32_t handle;
        uint64_t offset, length;
        int32_t status;
        std::string data;
    } cases[] = {
        {small, 0, 4, 0, "0123"},
        {small, 8, 10, 0, "89"},   // across the end: what there is
        {small, 10, 5, -2, ""},    // at the end
        {small, 100, 1, -2, ""},   // beyond it
        {small, 3, 0x100000002ull, 0, "34"},  // only the low 32 bits of the length count
        {large, 0, 0xFFFFFFFFull, 0, std::string(TLPFileServer::kMaxReadLength, 'b')},
        {99, 0, 1, -1, ""},        // no such handle
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        Bytes data;
        TLPFileMessageReadReplyBody reply = f.read(c.handle, c.offset, c.length, data);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(contents(reply), c.data);
    }

    // Writing at an offset past the end extends the file.
    ASSERT_EQ(f.open(f.P("rw/w"), 2, 0), 0);
    const int32_t written = f.lastHandle;
    for (const auto& [offset, text] : std::vector<std::pair<int64_t, std::string>>{{0, "abc"}, {5, "xy"}}) {
        Reply reply = f.ask(TLPFileMessageWrite, 9, Body().i32(written).varint(offset).string(text));
        ASSERT_EQ(reply.code, TLPFileMessageWriteReply);
        TLPFileMessageWriteReplyBody body;
        ZByteBuffer in(reply.body.data(), reply.body.size());
        ASSERT_EQ(body.decode(in), kZOK);
        EXPECT_EQ(body.status, 0);
        EXPECT_EQ(body.written, text.size());
    }
    EXPECT_EQ(ZReadFile(f.P("rw/w")), std::string("abc\0\0xy", 7));
    Reply unknown = f.ask(TLPFileMessageWrite, 9, Body().i32(1234).varint(0).string("z"));
    EXPECT_EQ(hex(unknown.body), "ffffffff00");
    // Writing through a read handle fails with a status, the handle stays.
    Reply refused = f.ask(TLPFileMessageWrite, 9, Body().i32(small).varint(0).string("z"));
    EXPECT_NE(f.status(refused), 0);
    EXPECT_EQ(ZReadFile(f.P("rw/f")), "0123456789");
}

TEST(TLPFileServerTest, ReaddirPagesThroughAFolderWithEveryType) {
    Fixture f;
    const std::string folder = f.P("rw/list");
    std::filesystem::create_directories(folder + "/sub");
    ASSERT_TRUE(ZWriteFile(folder + "/file", "12345"));
    ASSERT_TRUE(ZWriteFile(folder + "/.hidden", ""));
    ASSERT_EQ(symlink("file", (folder + "/inside").c_str()), 0);
    ASSERT_EQ(symlink("sub", (folder + "/subLink").c_str()), 0);
    ASSERT_EQ(symlink("../../outside/x", (folder + "/outsideLink").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (folder + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);
    ZScopedDescriptor socketFD(socket(AF_UNIX, SOCK_STREAM, 0));
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string socketPath = folder + "/socket";
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(socketFD.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // name -> flags, type, size, link target type
    std::map<std::string, std::string> expected = {
        {"sub", "0 1"},           {"file", "1 2 5"},         {".hidden", "3 2 0"},
        {"inside", "4 3 >2"},     {"subLink", "4 3 >1"},     {"outsideLink", "0 3"},
        {"dangling", "0 3"},      {"fifo", "0 7"},           {"socket", "0 4"},
    };
    if (mknod((folder + "/char").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
        expected["char"] = "0 5";
    if (mknod((folder + "/block").c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0)
        expected["block"] = "0 6";

    ASSERT_EQ(f.openDir(folder), 0);
    const int32_t handle = f.lastHandle;
    std::vector<TLPFileDirEntry> entries;
    EXPECT_EQ(f.readDir(handle, 0, entries), -2);  // nothing asked, nothing read
    EXPECT_TRUE(entries.empty());
    std::vector<size_t> pages;
    for (;;) {
        const size_t before = entries.size();
        const int32_t status = f.readDir(handle, 4, entries);
        if (status == -2) {
            EXPECT_EQ(entries.size(), before);
            break;
        }
        ASSERT_EQ(status, 0);
        pages.push_back(entries.size() - before);
        ASSERT_LT(pages.size(), 10u);
    }
    const size_t total = expected.size();
    std::vector<size_t> expectedPages(total / 4, 4);
    if (total % 4)
        expectedPages.push_back(total % 4);
    EXPECT_EQ(pages, expectedPages);
    std::map<std::string, std::string> listed;
    for (const TLPFileDirEntry& entry : entries) {
        std::string description = std::to_string(entry.flags) + " " + std::to_string(entry.type);
        if (entry.flags & TLPFileDirEntry::kHasSize)
            description += " " + std::to_string(entry.size);
        if (entry.flags & TLPFileDirEntry::kHasLinkTargetType)
            description += " >" + std::to_string(entry.linkTargetType);
        listed[ZTestText(entry.name.get())] = description;
    }
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(f.readDir(handle, 4, entries), -2);  // still at the end

    // Handles that are not open touch nothing.
    EXPECT_EQ(f.readDir(77, 4, entries), -3);
    EXPECT_EQ(f.status(f.ask(TLPFileMessageCloseDir, 8, Body().i32(77))), -3);
    EXPECT_EQ(f.status(f.ask(TLPFileMessageCloseDir, 8, Body().i32(handle))), 0);
    EXPECT_EQ(f.readDir(handle, 4, entries), -3);
}

TEST(TLPFileServerTest, CreateDeleteAndMoveAnswerWithTheirPaths) {
    Fixture f;
    struct Case {
        const char* name;
        std::function<int32_t(Fixture&)> request;
        int32_t status;
        std::string statusPath;  // below the tree; "-" for none
    };
    const Case cases[] = {
        {"createdir", [](Fixture& x) { return x.createDir(x.P("rw/made")); }, 0, "rw/made"},
        {"createdir, existing", [](Fixture& x) { return x.createDir(x.P("rw/made")); }, -8, "rw/made"},
        {"createdir, missing parent", [](Fixture& x) { return x.createDir(x.P("rw/a/b")); }, -9, "rw/a/b"},
        {"createdir with parents", [](Fixture& x) { return x.createDir(x.P("rw/a/b"), true); }, 0, "rw/a/b"},
        {"createdir with parents, existing", [](Fixture& x) { return x.createDir(x.P("rw/a/b"), true); }, 0,
         "rw/a/b"},
        {"move", [](Fixture& x) { return x.move(x.P("rw/f"), x.P("rw/a/f")); }, 0, "-"},
        {"move onto an existing file", [](Fixture& x) { return x.move(x.P("rw/a/f"), x.P("rw/d/f")); }, -8,
         "rw/d/f"},
        {"move of a missing source", [](Fixture& x) { return x.move(x.P("rw/gone"), x.P("rw/a/g")); }, -9,
         "rw/gone"},
        {"move of a folder", [](Fixture& x) { return x.move(x.P("rw/a"), x.P("rw/d/a")); }, 0, "-"},
        {"delete a tree", [](Fixture& x) { return x.remove(x.P("rw/d")); }, 0, "rw/d"},
        {"delete a missing item", [](Fixture& x) { return x.remove(x.P("rw/d")); }, -9, "rw/d"},
        {"delete a link leading outside", [](Fixture& x) { return x.remove(x.P("rw/up")); }, 0, "rw/up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.request(f), c.status);
        EXPECT_EQ(f.lastStatusPath, c.statusPath == "-" ? "-" : f.P(c.statusPath));
    }
    EXPECT_FALSE(ZPathExists(f.P("rw/d")));
    EXPECT_FALSE(ZPathExists(f.P("rw/up")));
    EXPECT_EQ(ZReadFile(f.P("outside/x")), "secret");  // what the link led to stays
}

TEST(TLPFileServerTest, MalformedBodiesFailTheMessageAndTheChannelGoesOn) {
    struct Case {
        const char* name;
        Bytes payload;
        int32_t failure;
    };
    const Case cases[] = {
        {"truncated handle", Body().byte(TLPFileMessageRead).varint(1).raw({1, 0}).bytes(), -10},
        {"varint past 64 bits", Body().byte(TLPFileMessageRead).varint(1).i32(1).raw(Bytes(10, 0xFF)).bytes(), -4},
        {"negative offset", Body().byte(TLPFileMessageRead).varint(1).i32(1).varint(-1).varint(1).bytes(), -4},
        {"count past 32 bits", Body().byte(TLPFileMessageReadDir).varint(1).i32(1).varint(1ll << 32).bytes(), -4},
        {"path past the end", Body().byte(TLPFileMessageOpenDir).varint(1).varint(20).raw({'/'}).bytes(), -10},
        {"path not UTF-8", Body().byte(TLPFileMessageDelete).varint(1).varint(2).raw({0xC3, 0x28}).bytes(), -5},
        {"write data past the end", Body().byte(TLPFileMessageWrite).varint(1).i32(1).varint(0).varint(9).bytes(),
         -10},
        {"negative file data", Body().byte(TLPFileMessageFileData).varint(1).varint(-3).bytes(), -5},
        {"send count near 2^32", Body().byte(TLPFileMessageStartSend).varint(1).varint(0xFFFFFFFFll).bytes(), -10},
        {"createdir without its flag", Body().byte(TLPFileMessageCreateDir).varint(1).string("/x").bytes(), -10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.send(c.payload);
        EXPECT_TRUE(f.replies().empty());
        EXPECT_EQ(f.failures->codes, std::vector<int32_t>{c.failure});
        // The next message is served.
        Reply reply = f.ask(TLPFileMessageClose, 3, Body().i32(5));
        EXPECT_EQ(reply.code, TLPFileMessageStatus);
        EXPECT_EQ(f.status(reply), -3);
    }
}

namespace {

// Drives from a mount table file.
class FixtureDrives : public ZObject, public MFileManagerDriveInfo {
public:
    static constexpr char kClassName[] = "FixtureDrives";
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<FixtureDrives, ZObject, MFileManagerDriveInfo>(this, name);
    }
    ZRef<ZArray> mountedDrives() override {
        return ZFileManagerPosix::drivesFromMountTable(table.c_str(), labels.c_str());
    }
    std::string table;
    std::string labels;
};

std::string describeShares(const ZArray* shares) {
    std::string out;
    for (uint64_t i = 0; shares && i < shares->count(); ++i) {
        TLPFileServerShare* share = ZConformsTo<TLPFileServerShare>(shares->objectAtIndexUnretained(i));
        out += ZTestText(share->name()) + "|" + ZTestText(share->path()) + "|" + std::to_string(share->flags()) + "\n";
    }
    return out;
}

}  // namespace

TEST(TLPFileServerTest, DefaultSharesAreTheUsersFoldersThenTheDrives) {
    ZTemporaryDirectory home;
    ASSERT_TRUE(home.isValid());
    chmod(home.path().c_str(), 0755);
    for (const char* folder : {"Desk", "Down", "Docs", "Music", "Pics", "Vids", ".config", "labels"})
        std::filesystem::create_directories(home / folder);
    ASSERT_TRUE(ZWriteFile(home / ".config/user-dirs.dirs",
                           "XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOWNLOAD_DIR=\"$HOME/Down\"\n"
                           "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n"
                           "XDG_PICTURES_DIR=\"$HOME/Pics\"\nXDG_VIDEOS_DIR=\"$HOME/Vids\"\n"));
    ASSERT_TRUE(ZWriteFile(home / "mounts", "/dev/null / ext4 rw,relatime 0 0\n"
                                            "proc /proc proc rw 0 0\n"
                                            "/dev/zero /mnt/ro ext4 ro 0 0\n"));
    ASSERT_EQ(symlink("/dev/null", (home / "labels/System").c_str()), 0);
    ZRef<FixtureDrives> drives(new FixtureDrives);
    drives->table = home / "mounts";
    drives->labels = home / "labels";
    const std::string h = home.path();
    const std::string expected = "Home|" + h + "|27\nDesktop|" + h + "/Desk|43\nDownloads|" + h +
                                 "/Down|139\nDocuments|" + h + "/Docs|75\nMusic|" + h + "/Music|267\nPictures|" + h +
                                 "/Pics|523\nVideos|" + h + "/Vids|1035\nSystem (/)|/|7\n/mnt/ro|/mnt/ro|5\n";

    // As an ordinary user with the fixture's home.
    const int child = ZRunInChild([&] {
        if (!ZDropPrivileges() || setenv("HOME", h.c_str(), 1) != 0 || unsetenv("XDG_CONFIG_HOME") != 0)
            return 2;
        ZRef<ZArray> shares = TLPFileServer::defaultShares(ZSystemDirectories::create().get(), drives.get(),
                                                           /*isRoot=*/geteuid() == 0);
        const std::string got = describeShares(shares.get());
        if (got != expected) {
            fprintf(stderr, "got:\n%s", got.c_str());
            return 1;
        }
        return 0;
    });
    EXPECT_EQ(child, 0);

    // Without a drive list, one share of the whole file system.
    ZRef<ZArray> noDrives = TLPFileServer::defaultShares(nullptr, nullptr, /*isRoot=*/false);
    EXPECT_EQ(describeShares(noDrives.get()), "/|/|7\n");
    // Root is offered nothing.
    ZRef<ZArray> asRoot = TLPFileServer::defaultShares(ZSystemDirectories::create().get(), drives.get(),
                                                       /*isRoot=*/true);
    ASSERT_NE(asRoot, nullptr);
    EXPECT_EQ(asRoot->count(), 0u);
}

TEST(TLPFileServerTest, WithoutAProviderTheSharesAreTheDefaultOnesOrNoneForRoot) {
    Fixture reader(/*hasProvider=*/false);
    Reply shares = reader.ask(TLPFileMessageGetShares, 4, Body());
    ASSERT_EQ(shares.code, TLPFileMessageShares);
    TLPFileMessageSharesBody body;
    ZByteBuffer in(shares.body.data(), shares.body.size());
    ASSERT_EQ(body.decode(in), kZOK);
    if (geteuid() == 0) {
        EXPECT_TRUE(body.shares.empty());
        EXPECT_EQ(reader.open("/etc/hostname"), -4);
    } else {
        EXPECT_FALSE(body.shares.empty());
    }
}

namespace {

// The owner of the viewer's server: offers the access code method and
// accepts "123456".
class Owner : public ZObject {
public:
    static constexpr char kClassName[] = "FileViewerOwner";
    ZClassName className() const override { return kClassName; }
    void intent(TLPServer* server) { server->sendAuthMethods(kZOK, nullptr); }
    void authRequest(TLPServer* server, TLPServerAuthCredentials* credentials) {
        server->handleUserAuthResponse(credentials->password == "123456" ? ZResult(kZOK) : ZResult(kZErrFail),
                                       /*needUserAgent=*/false);
    }
};

// Runs the Python file viewer against a server that requires
// authentication and serves its channels itself (a connection of the
// service alone); answers its printed lines.
std::string runFileViewer(const std::string& arguments, TLPServerParams* params) {
    ZRef<ZSocketEndpoint> any = ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(), 0);
    ZRef<ZServerSocket> listener = ZSocket::tcpSocketBoundToEndpoint(any.get(), /*reuseAddress=*/false);
    if (!listener || listener->listen(1).failed())
        return "no listener";
    const std::string command = "/usr/bin/python3 " + TLPTest::sourceDir() +
                                "/tests/Engine/TLP/File/tlp_file_viewer.py " +
                                std::to_string(listener->localEndpoint()->port()) + " " + arguments + " 2>&1";
    FILE* viewer = popen(command.c_str(), "r");
    if (!viewer)
        return "no viewer";
    ZRef<Owner> owner(new Owner);
    ZRef<ZServerSocket> accepted;
    ZRef<TLPServer> server;
    if (listener->acceptWithTimeout(accepted, TLPTest::kSoonSeconds).ok()) {
        ZRef<ZSocketInputStream> in = ZSocketInputStream::streamWithSocket(accepted.get());
        ZRef<ZSocketOutputStream> out = ZSocketOutputStream::streamWithSocket(accepted.get());
        EXPECT_EQ(TLPServer::create(nullptr, in.get(), out.get(), params, TLPServer::kServiceAgentless, nullptr,
                                    server),
                  kZOK);
        server->addIntentObserver(ZSelector::createWithMethod(owner.get(), &Owner::intent));
        server->addAuthRequestObserver(ZSelector::createWithMethod(owner.get(), &Owner::authRequest));
        EXPECT_EQ(server->launch(), kZOK);
    }
    std::string output;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, viewer))
        output.append(buffer, n);
    const int status = pclose(viewer);
    if (server) {
        server->stop();
        server->removeObserversForTarget(owner.get());
        server->transportSource()->waitUntilReaderEnds();
    }
    if (accepted)
        accepted->close();
    listener->close();
    return status == 0 ? output : output + "exit " + std::to_string(status);
}

}  // namespace

TEST(TLPFileServerTest, PythonViewerWorksTheTreeOnAnAuthenticatedChannel) {
    Fixture f;
    std::filesystem::create_directories(f.P("rw/list/sub"));
    for (const char* name : {"a", "b", "c", "d"})
        ASSERT_TRUE(ZWriteFile(f.P("rw/list/") + name, name));
    ZRef<TLPServerParams> params = TLPServerParams::create();
    params->requireAuth = true;
    params->requireAuthForRC = true;
    params->authMethods = {kTLPAuthMethodAccessCode};
    params->setAgentless(true);
    params->fileShareProvider = f.provider;

    // Before authentication the channel is refused.
    EXPECT_EQ(runFileViewer("early", params.get()), "refused -10102 Authentication required\n");

    const std::string lines = runFileViewer("123456 " + f.tree.path(), params.get());
    EXPECT_EQ(lines,
              "hello TLP001.004.000\nmethods 5\nresult 0 token 64\n"
              "channel 5 0\n"
              "caps 020a010000002614181c243c404448505464787a80017c8201840186018801b801\n"
              "shares rw:3 ro:1 paths ok\n"
              "close 0\n"
              "handles 1 2 3\n"
              "reads 0:0123 0:89 -2: 0:3456789\n"
              "modes 0:0 0:-8 2:-9 4:0 3:0 1:0 created f2 made new\n"
              "readdir 1 2 2 1 then -2 a/2 b/2 c/2 d/2 sub/1\n"
              "createdir 0 " + f.P("rw/made2/a") + "\n"
              "delete 0 " + f.P("rw/made2") + "\n"
              "move 0 None\n"
              "move onto -8 " + f.P("rw/f") + "\n"
              "outside -4 -5 -4\n"
              "unknown handles -3 -3 -1 -3\n"
              "empty 03000b00\n"
              "code 99 030e0b00\n"
              "closed\n");
    EXPECT_EQ(ZReadFile(f.P("rw/f3")), "");
    EXPECT_FALSE(ZPathExists(f.P("rw/made2")));
}

namespace {

// One step of a receive session: a message under the session id and what
// it is answered ("" for nothing, else "status path" with "-" for none and
// the tree's folder written as "T").
struct Step {
    uint8_t code;
    Bytes body;
    std::string answer;
    bool isOtherSession = false;  // sent under another id
};

Bytes item(uint8_t kind, const std::string& name, const std::string& extra = "", int64_t size = 0,
           const Bytes& attributes = {0x00}) {
    Body body;
    body.byte(kind).string(name);
    if (kind == 1)
        body.string(extra);
    if (kind == 0)
        body.varint(size);
    body.varint(static_cast<int64_t>(attributes.size())).raw(attributes);
    return body.bytes();
}

Bytes fileData(const std::string& data) { return Body().string(data).bytes(); }

}  // namespace

TEST(TLPFileServerTest, ReceiveSessionsRebuildTreesAndAnswerEachFailureOnce) {
    constexpr int64_t kID = 60;
    const Step start{TLPFileMessageStartReceive, Body().string("@rw").bytes(), ""};
    const Step finish{TLPFileMessageSessionFinish, {}, "0 -"};
    const Step cancel{TLPFileMessageSessionCancel, {}, "-14 -"};
    const Step up{TLPFileMessageLevelUp, {}, ""};
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> present;  // below rw, "name=contents" or a folder's "name/"
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"a tree", {start, {66, item(2, "a"), ""}, {66, item(0, "x", "", 3), ""}, {67, fileData("abc"), ""}, up,
                    {66, item(0, "y", "", 0), ""}, {66, item(1, "l", "a/x"), ""}, finish},
         {"a/", "a/x=abc", "y=", "l=abc"}, {}},
        {"outside every writable share",
         {{TLPFileMessageStartReceive, Body().string("@ro").bytes(), "-4 T/ro"}, {66, item(2, "a"), "-12 -"}},
         {}, {}},
        {"an existing name", {start, {66, item(0, "f", "", 1), "-8 T/rw/f"}, {67, fileData("z"), ""}, cancel},
         {"f=0123456789"}, {}},
        {"two level-ups", {start, {66, item(2, "n"), ""}, up, {68, {}, "-4 T/rw"}}, {"n/"}, {}},
        {"a size-0 file", {start, {66, item(0, "z", "", 0), ""}, finish}, {"z="}, {}},
        {"cancel mid-file",
         {start, {66, item(0, "first", "", 10), ""}, {67, fileData("12"), ""}, {66, item(0, "done", "", 2), ""},
          {67, fileData("ok"), ""}, {66, item(0, "partial", "", 10), ""}, {67, fileData("123"), ""}, cancel},
         {"first=12", "done=ok"}, {"partial"}},
        {"finish short of the size", {start, {66, item(0, "short", "", 10), ""}, {67, fileData("123"), ""},
                                      {62, {}, "-1 T/rw/short"}, {64, {}, "-12 -"}},
         {}, {"short"}},
        {"data without a file", {start, {67, fileData("x"), "-9 T/rw"}}, {}, {}},
        {"a name with a slash", {start, {66, item(0, "a/b", "", 0), "-1 -"}}, {}, {"a"}},
        {"a name of dots", {start, {66, item(2, ".."), "-1 -"}}, {}, {}},
        {"a link leading outside", {start, {66, item(1, "l", "../outside/x"), "-4 T/rw/l"}}, {}, {"l"}},
        {"an absolute link leading outside", {start, {66, item(1, "l", "@outside/x"), "-4 T/rw/l"}}, {}, {"l"}},
        {"an absolute link inside", {start, {66, item(1, "l", "@rw/d/f"), ""}, finish}, {"l=inner"}, {}},
        {"a link through a link leading out", {start, {66, item(1, "l", "up/x"), "-4 T/rw/l"}}, {}, {"l"}},
        {"a dangling link", {start, {66, item(1, "l", "nowhere"), "-1 T/rw/l"}}, {}, {"l"}},
        {"kind 3 makes nothing", {start, {66, item(3, "k"), ""}, finish}, {}, {"k"}},
        {"another session's id", {start, {TLPFileMessageSessionCancel, {}, "-12 -", true}, cancel}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const std::string tree = f.tree.path();
        int64_t stepNumber = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(stepNumber++);
            // "@" stands for the tree's folder in a body.
            Bytes body = step.body;
            std::string text(body.begin(), body.end());
            for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@')) {
                // The string's length byte comes just before it.
                const size_t lengthAt = at - 1;
                text.replace(at, 1, tree + "/");
                text[lengthAt] = static_cast<char>(text[lengthAt] + 2 * static_cast<int>(tree.size()));
            }
            const int64_t id = step.isOtherSession ? kID + 1 : kID;
            f.send(step.code, id, Body().raw(Bytes(text.begin(), text.end())));
            std::vector<Reply> replies = f.replies();
            if (step.answer.empty()) {
                EXPECT_TRUE(replies.empty());
                continue;
            }
            ASSERT_EQ(replies.size(), 1u);
            EXPECT_EQ(replies[0].request, id);
            std::string path = (f.status(replies[0]), f.lastStatusPath);
            if (path.compare(0, tree.size(), tree) == 0)
                path = "T" + path.substr(tree.size());
            EXPECT_EQ(std::to_string(f.status(replies[0])) + " " + path, step.answer);
        }
        for (const std::string& expected : c.present) {
            const size_t equals = expected.find('=');
            if (equals == std::string::npos) {
                EXPECT_TRUE(std::filesystem::is_directory(f.P("rw/" + expected))) << expected;
            } else {
                EXPECT_EQ(ZReadFile(f.P("rw/" + expected.substr(0, equals))), expected.substr(equals + 1))
                    << expected;
            }
        }
        for (const std::string& missing : c.absent)
            EXPECT_FALSE(ZPathExists(f.P("rw/" + missing))) << missing;
        EXPECT_EQ(ZReadFile(f.P("outside/x")), "secret");
        EXPECT_TRUE(f.failures->codes.empty());
    }
}

TEST(TLPFileServerTest, ReceivedItemsTakeTheirTimesAndOnlyPermissionBits) {
    Fixture f;
    f.send(TLPFileMessageStartReceive, 7, Body().string(f.P("rw")));
    // Modified 2021-01-01 (631,152,000,000 ms after 2001), mode 04755.
    const Bytes attributes = Body().varint(2 | 32).varint(631152000000).varint(04755).bytes();
    f.send(TLPFileMessageCreateItem, 7, Body().raw(item(0, "timed", "", 2, attributes)));
    f.send(TLPFileMessageFileData, 7, Body().raw(fileData("hi")));
    f.send(TLPFileMessageCreateItem, 7, Body().raw(item(2, "folder", "", 0, attributes)));
    f.send(TLPFileMessageSessionFinish, 7, Body());
    std::vector<Reply> replies = f.replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(f.status(replies[0]), 0);
    for (const char* name : {"timed", "folder"}) {
        struct stat info;
        ASSERT_EQ(stat(f.P(std::string("rw/") + name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0755u) << name;
        EXPECT_EQ(info.st_mtim.tv_sec, 1609459200) << name;
    }
    EXPECT_EQ(ZReadFile(f.P("rw/timed")), "hi");
}

namespace {

// Keeps every write and tells waiters; while held, writes from worker
// threads wait (bounded) until released.
class GatedOutput : public ZOutputStream {
public:
    ZResult write(const void* bytes, uint64_t length) override {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_isHeld && std::string(ZThread::currentThreadName()) == "ThreadTask") {
            ++m_blocked;
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return !m_isHeld; });
            --m_blocked;
        }
        m_writes.emplace_back(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
        m_changed.notify_all();
        return kZOK;
    }
    void holdWorkers() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_isHeld = true;
    }
    void releaseWorkers() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_isHeld = false;
        m_changed.notify_all();
    }
    // True when the predicate held before the deadline.
    bool waitFor(const std::function<bool(size_t writes, int blocked)>& predicate) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(20),
                                  [&] { return predicate(m_writes.size(), m_blocked); });
    }
    // True when a reply of one of the codes came before the deadline.
    bool waitForCode(std::initializer_list<uint8_t> codes) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] {
            for (const Bytes& frame : m_writes) {
                ZByteBuffer in(frame.data(), frame.size());
                int64_t length = 0;
                uint8_t code = 0;
                if (in.readVarint(&length).ok() && TLPReadByte(in, code).ok() &&
                    std::find(codes.begin(), codes.end(), code) != codes.end())
                    return true;
            }
            return false;
        });
    }
    // The replies so far: code, request, body.
    std::vector<Reply> replies() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<Reply> out;
        for (const Bytes& frame : m_writes) {
            ZByteBuffer in(frame.data(), frame.size());
            int64_t length = 0;
            uint8_t code = 0;
            Reply reply;
            EXPECT_EQ(in.readVarint(&length), kZOK);
            EXPECT_EQ(TLPReadByte(in, code), kZOK);
            EXPECT_EQ(in.readVarint(&reply.request), kZOK);
            reply.code = code;
            reply.body.assign(in.currentPointer(), in.currentPointer() + in.remaining());
            out.push_back(reply);
        }
        return out;
    }

private:
    std::mutex m_lock;  // guards everything below
    std::condition_variable m_changed;
    std::vector<Bytes> m_writes;
    bool m_isHeld = false;
    int m_blocked = 0;
};

// A second passes at every look.
class SteppingClock : public TLPClock {
public:
    int64_t nowMicroseconds() override { return m_now += 1000000; }

private:
    std::atomic<int64_t> m_now{0};
};

std::string pathStats(const Reply& reply) {
    TLPFileMessagePathStatsBody body;
    ZByteBuffer in(reply.body.data(), reply.body.size());
    EXPECT_EQ(body.decode(in), kZOK);
    return std::to_string(body.stats.files) + " " + std::to_string(body.stats.folders) + " " +
           std::to_string(body.stats.links) + " " + std::to_string(body.stats.bytes) +
           (body.isFinal ? " final" : "");
}

}  // namespace

TEST(TLPFileServerTest, PathStatisticsReportAtTheFirstFileThenEveryTwoSecondsThenOnce) {
    Fixture f;
    ZRef<GatedOutput> output(new GatedOutput);
    f.module->startWithOutput(output.get(), f.provider.get());
    f.module->setClock(ZRef<TLPClock>(new SteppingClock).get());
    std::filesystem::create_directories(f.P("rw/stats"));
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(ZWriteFile(f.P("rw/stats/") + std::to_string(i), "s"));
    f.send(TLPFileMessageGetPathStats, 43, Body().string(f.P("rw/stats")));
    f.send(TLPFileMessageGetPathStats, 44, Body().string(f.P("outside")));
    ASSERT_TRUE(output->waitFor([](size_t writes, int) { return writes == 5; }));
    f.module->stop();  // waits for the workers: nothing more can come
    std::vector<std::string> got;
    for (const Reply& reply : output->replies()) {
        if (reply.request == 43) {
            ASSERT_EQ(reply.code, TLPFileMessagePathStats);
            got.push_back(pathStats(reply));
        } else {
            EXPECT_EQ(reply.request, 44);
            EXPECT_EQ(f.status(reply), -4);
            EXPECT_EQ(f.lastStatusPath, "-");
        }
    }
    // A second passes at each file: reports at the first, the third (two
    // seconds on) and the fifth.
    EXPECT_EQ(got, (std::vector<std::string>{"1 0 0 1", "3 0 0 3", "5 0 0 5", "5 1 0 5 final"}));
}

TEST(TLPFileServerTest, FiveWorkersAtMostAndCancelsOfQueuedAndFinishedTasks) {
    Fixture f;
    ZRef<GatedOutput> output(new GatedOutput);
    f.module->startWithOutput(output.get(), f.provider.get());
    output->holdWorkers();
    for (int64_t id = 1; id <= 6; ++id)
        f.send(TLPFileMessageGetPathStats, id, Body().string(f.P("rw/d")));
    // Five workers each hold their first progress report; the sixth task
    // waits and no sixth worker starts.
    ASSERT_TRUE(output->waitFor([](size_t, int blocked) { return blocked == 5; }));
    EXPECT_EQ(f.module->workerCount(), 5u);
    EXPECT_EQ(f.module->queuedTaskCount(), 1u);
    // The queued task is cancelled (answered here, on this thread); a
    // second cancel finds nothing.
    f.send(TLPFileMessageSessionCancel, 6, Body());
    f.send(TLPFileMessageSessionCancel, 6, Body());
    ASSERT_TRUE(output->waitFor([](size_t writes, int) { return writes == 2; }));
    EXPECT_EQ(f.module->queuedTaskCount(), 0u);
    output->releaseWorkers();
    ASSERT_TRUE(output->waitFor([](size_t writes, int) { return writes == 12; }));
    f.send(TLPFileMessageSessionCancel, 1, Body());  // finished already
    f.module->stop();
    EXPECT_EQ(f.module->workerCount(), 0u);
    std::map<int64_t, std::vector<std::string>> byTask;
    for (const Reply& reply : output->replies())
        byTask[reply.request].push_back(reply.code == TLPFileMessagePathStats ? pathStats(reply)
                                                                               : std::to_string(f.status(reply)));
    for (int64_t id = 1; id <= 5; ++id) {
        std::vector<std::string> expected = {"1 0 0 5", "1 1 0 5 final"};
        if (id == 1)
            expected.push_back("-12");
        EXPECT_EQ(byTask[id], expected) << id;
    }
    EXPECT_EQ(byTask[6], (std::vector<std::string>{"-14", "-12"}));
}

namespace {

// The icon of a name ending ".txt" is one image, of anything else none.
class TextIconExtractor : public ZFileIconExtractor {
public:
    static constexpr char kClassName[] = "TextIconExtractor";
    ZClassName className() const override { return kClassName; }
    static ZRef<ZObject> create() { return ZRef<ZObject>(new TextIconExtractor); }
    ZRef<ZData> iconForPath(const ZString*, const ZString* path) override {
        const std::string text = ZTestText(path);
        if (text.size() < 4 || text.compare(text.size() - 4, 4, ".txt") != 0)
            return nullptr;
        return ZData::dataWithBytes("PNG!", 4);
    }
};

}  // namespace

Z_REGISTER_IMPLEMENTATION(TextIconExtractor, ZFileIconExtractor, &TextIconExtractor::create, 0);

TEST(TLPFileServerTest, EachDistinctIconCrossesTheChannelOnce) {
    Fixture f;
    ZRef<GatedOutput> output(new GatedOutput);
    f.module->startWithOutput(output.get(), f.provider.get());
    for (const char* name : {"a.txt", "b.txt"})
        ASSERT_TRUE(ZWriteFile(f.P("rw/") + name, name));
    // One at a time: the numbers follow the order the images are first seen.
    const std::pair<std::string, std::string> requests[] = {
        {"rw/a.txt", "06" "00" "08" "504e4721"},  // flags 3, number 0, 4 bytes
        {"rw/b.txt", "02" "00"},                  // the same image: flags 1 and its number only
        {"rw/f", "02" "00"},                      // no image
    };
    size_t expected = 0;
    for (const auto& [path, body] : requests) {
        f.send(TLPFileMessageGetIcon, 19, Body().string(f.P(path)));
        ASSERT_TRUE(output->waitFor([&](size_t writes, int) { return writes == expected + 1; }));
        Reply reply = output->replies()[expected++];
        EXPECT_EQ(reply.code, TLPFileMessageIcon) << path;
        EXPECT_EQ(hex(reply.body), body) << path;
    }
    f.send(TLPFileMessageGetIcon, 20, Body().string(f.P("outside/x")));
    ASSERT_TRUE(output->waitFor([&](size_t writes, int) { return writes == expected + 1; }));
    EXPECT_EQ(f.status(output->replies()[expected]), -4);
    EXPECT_EQ(f.lastStatusPath, f.P("outside/x"));
    f.module->stop();
}

namespace {

// Files at the chunk's edges and a few MB, nested folders, a UTF-8 name, a
// link to a folder and a dangling link; false when any could not be made.
bool makeSendTree(const std::string& tree) {
    std::filesystem::create_directories(tree + "/nested/deeper");
    std::filesystem::create_directories(tree + "/d\u00e9j\u00e0 vu");
    const std::pair<const char*, size_t> files[] = {{"empty", 0},           {"one", 1},       {"nested/a", 65535},
                                                     {"nested/deeper/b", 65536}, {"c", 65537}, {"d\u00e9j\u00e0 vu/big", 3000000}};
    for (const auto& [name, size] : files) {
        std::string contents(size, '\0');
        for (size_t i = 0; i < size; ++i)
            contents[i] = static_cast<char>('a' + (i * 7 + size) % 26);
        if (!ZWriteFile(tree + "/" + name, contents))
            return false;
    }
    return symlink("nested", (tree + "/folderLink").c_str()) == 0 &&
           symlink("nowhere", (tree + "/dangling").c_str()) == 0;
}

// Rebuilds below folder what a send session carried; answers the codes in
// order (65, 66, 67, 68, 62, 3) as one text.
std::string rebuild(const std::vector<Reply>& replies, int64_t id, const std::string& folder) {
    std::string codes;
    std::vector<std::string> folders{folder};
    std::string openFile;
    for (const Reply& reply : replies) {
        if (reply.request != id)
            continue;
        codes += (codes.empty() ? "" : " ") + std::to_string(reply.code);
        ZByteBuffer in(reply.body.data(), reply.body.size());
        if (reply.code == TLPFileMessageCreateItem) {
            TLPFileMessageCreateItemBody item;
            EXPECT_EQ(item.decode(in), kZOK);
            const std::string path = folders.back() + "/" + ZTestText(item.name.get());
            if (item.kind == TLPFileMessageCreateItemBody::kFolder) {
                std::filesystem::create_directory(path);
                folders.push_back(path);
            } else if (item.kind == TLPFileMessageCreateItemBody::kSymbolicLink) {
                EXPECT_EQ(symlink(ZTestText(item.linkTarget.get()).c_str(), path.c_str()), 0);
            } else {
                EXPECT_TRUE(ZWriteFile(path, ""));
                openFile = path;
            }
        } else if (reply.code == TLPFileMessageFileData) {
            TLPFileMessageFileDataBody data;
            EXPECT_EQ(data.decode(in), kZOK);
            std::ofstream out(openFile, std::ios::binary | std::ios::app);
            out.write(reinterpret_cast<const char*>(data.data), static_cast<std::streamsize>(data.length));
        } else if (reply.code == TLPFileMessageLevelUp) {
            folders.pop_back();
        }
    }
    return codes;
}

}  // namespace

TEST(TLPFileServerTest, SendSessionsCarryWholeTreesInPreorder) {
    Fixture f;
    ZRef<GatedOutput> output(new GatedOutput);
    f.module->startWithOutput(output.get(), f.provider.get());
    const std::string tree = f.P("rw/tree");
    ASSERT_TRUE(makeSendTree(tree));

    f.send(TLPFileMessageStartSend, 61, Body().varint(1).string(tree));
    // The session ends with its finish or a status.
    ASSERT_TRUE(output->waitForCode({TLPFileMessageSessionFinish, TLPFileMessageStatus}));
    f.module->stop();
    ZTemporaryDirectory copy;
    const std::string codes = rebuild(output->replies(), 61, copy.path());
    EXPECT_EQ(codes.substr(0, 6), "65 66 ");
    EXPECT_EQ(codes.substr(codes.size() - 6), " 68 62");
    ZPeerOutput diff = ZRunPeerCommand("diff -r --no-dereference '" + tree + "' '" + copy.path() + "/tree' 2>&1");
    EXPECT_TRUE(diff.ok) << diff.text;
    EXPECT_TRUE(std::filesystem::is_symlink(copy.path() + "/tree/folderLink"));

    // A list with a path outside every share: one status, no totals.
    Fixture g;
    ZRef<GatedOutput> refused(new GatedOutput);
    g.module->startWithOutput(refused.get(), g.provider.get());
    g.send(TLPFileMessageStartSend, 62, Body().varint(2).string(g.P("rw/f")).string(g.P("outside/x")));
    ASSERT_TRUE(refused->waitFor([](size_t writes, int) { return writes == 1; }));
    g.module->stop();
    std::vector<Reply> replies = refused->replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(g.status(replies[0]), -4);
    EXPECT_EQ(g.lastStatusPath, g.P("outside/x"));
}

TEST(TLPFileServerTest, ACancelStopsASendAfterItsChunkWithoutAFinish) {
    Fixture f;
    ZRef<GatedOutput> output(new GatedOutput);
    f.module->startWithOutput(output.get(), f.provider.get());
    ASSERT_TRUE(ZWriteFile(f.P("rw/large"), std::string(8 * TLPFileServer::kSendChunk, 'L')));
    output->holdWorkers();
    f.send(TLPFileMessageStartSend, 9, Body().varint(1).string(f.P("rw/large")));
    // The worker waits in its first write (the totals).
    ASSERT_TRUE(output->waitFor([](size_t, int blocked) { return blocked == 1; }));
    f.send(TLPFileMessageSessionCancel, 9, Body());
    ASSERT_TRUE(output->waitFor([](size_t writes, int) { return writes == 1; }));
    output->releaseWorkers();
    f.module->stop();  // waits for the worker
    std::vector<std::string> codes;
    for (const Reply& reply : output->replies())
        codes.push_back(std::to_string(reply.code) + (reply.code == TLPFileMessageStatus
                                                          ? ":" + std::to_string(f.status(reply))
                                                          : std::string()));
    // The cancel's answer, then at most what was under way: the totals and
    // the item, never all the data and never a finish.
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), "3:-14");
    EXPECT_LE(codes.size(), 4u);
    for (const std::string& code : codes)
        EXPECT_NE(code, "62");
}

TEST(TLPFileServerTest, PythonViewerSendsATreeOutAndBackWithItsTimesAndModes) {
    Fixture f;
    const std::string tree = f.P("rw/tree");
    ASSERT_TRUE(makeSendTree(tree));
    ASSERT_TRUE(std::filesystem::create_directory(f.P("rw/back")));
    // Distinct modes and times.
    ASSERT_EQ(chmod((tree + "/one").c_str(), 0640), 0);
    ASSERT_EQ(chmod((tree + "/nested").c_str(), 0750), 0);
    ZPeerOutput touched = ZRunPeerCommand("cd '" + tree + "' && n=0 && find . ! -type l | sort | while IFS= read -r p; " +
                                          "do n=$((n+1)); touch -d @$((1600000000 + n * 3600)) \"$p\"; done 2>&1");
    ASSERT_TRUE(touched.ok) << touched.text;
    ZRef<TLPServerParams> params = TLPServerParams::create();
    params->requireAuth = true;
    params->requireAuthForRC = true;
    params->authMethods = {kTLPAuthMethodAccessCode};
    params->setAgentless(true);
    params->fileShareProvider = f.provider;

    ZTemporaryDirectory copy;
    const std::string lines = runFileViewer("123456 " + f.tree.path() + " " + copy.path(), params.get());
    EXPECT_EQ(lines,
              "hello TLP001.004.000\nmethods 5\nresult 0 token 64\n"
              "channel 5 0\n"
              "caps 020a010000002614181c243c404448505464787a80017c8201840186018801b801\n"
              "totals files=6 folders=4 links=2 bytes=3196609\n"
              "send 65 66 68 62 items 12 links dangling>nowhere folderLink>nested\n"
              "receive 3 60 0 None\n"
              "closed\n");
    // Sent: the rebuilt tree is the same, links as links.
    ZPeerOutput sent = ZRunPeerCommand("diff -r --no-dereference '" + tree + "' '" + copy.path() + "/tree' 2>&1");
    EXPECT_TRUE(sent.ok) << sent.text;
    // Received: the same tree less its dangling link, with the times and
    // modes the viewer sent (listed before the link goes, which moves the
    // folder's time).
    const std::string listing = "find . ! -type l -exec stat -c '%n %Y %a' {} + | sort";
    ZPeerOutput before = ZRunPeerCommand("cd '" + tree + "' && " + listing);
    ZPeerOutput after = ZRunPeerCommand("cd '" + f.P("rw/back/tree") + "' && " + listing);
    ASSERT_TRUE(before.ok && after.ok);
    ASSERT_EQ(unlink((tree + "/dangling").c_str()), 0);
    ZPeerOutput received = ZRunPeerCommand("diff -r '" + tree + "' '" + f.P("rw/back/tree") + "' 2>&1");
    EXPECT_TRUE(received.ok) << received.text;
    EXPECT_NE(before.text.find("./one 1600"), std::string::npos) << before.text;
    EXPECT_NE(before.text.find(" 640\n"), std::string::npos) << before.text;
    EXPECT_EQ(after.text, before.text);
    EXPECT_EQ(ZReadFile(f.P("outside/x")), "secret");
}
