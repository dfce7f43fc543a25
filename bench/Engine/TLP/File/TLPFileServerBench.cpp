// The file server's folder listing and reads against their natural peers:
// - a folder of 100,000 files paged through by readdir against
//   `find -maxdepth 1 -printf '%y %s\n'` listing the same folder (goal: the
//   peer's time over ours at least 0.5);
// - a 1 MiB read request answered onto a socket pair against pread of the
//   same bytes written to a socket pair, each drained by a reader thread.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/File/MTLPFileShareProvider.h"
#include "Engine/TLP/File/TLPFileProto.h"
#include "Engine/TLP/File/TLPFileServer.h"
#include "Engine/TLP/File/TLPFileServerShare.h"
#include "Support/ZBenchRequire.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

class Shares : public ZObject, public MTLPFileShareProvider {
public:
    static constexpr char kClassName[] = "BenchShares";
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<Shares, ZObject, MTLPFileShareProvider>(this, name);
    }
    ZRef<ZArray> shares() override { return list; }
    ZRef<ZMutableArray> list = ZMutableArray::array();
};

// Keeps the last reply's status and counts what was written.
class ReplySink : public ZOutputStream {
public:
    ZResult write(const void* bytes, uint64_t length) override {
        last.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
        return kZOK;
    }
    // The first i32 of the last reply's body, after its length, code and
    // request number.
    int32_t status() const {
        ZByteBuffer in(last.data(), last.size());
        int64_t value = 0;
        uint8_t code = 0;
        int32_t status = -1;
        if (in.readVarint(&value).ok() && TLPReadByte(in, code).ok() && in.readVarint(&value).ok())
            (void)in.readInt32(&status);  // -1 stays for a reply cut short
        return status;
    }
    int32_t secondInt() const {
        ZByteBuffer in(last.data(), last.size());
        int64_t value = 0;
        uint8_t code = 0;
        int32_t first = 0, second = -1;
        if (in.readVarint(&value).ok() && TLPReadByte(in, code).ok() && in.readVarint(&value).ok() &&
            in.readInt32(&first).ok())
            (void)in.readInt32(&second);  // -1 stays for a reply cut short
        return second;
    }
    std::vector<uint8_t> last;
};

// Writes every byte to a descriptor.
class DescriptorOutput : public ZOutputStream {
public:
    explicit DescriptorOutput(int fd) : m_fd(fd) {}
    ZResult write(const void* bytes, uint64_t length) override {
        const auto* p = static_cast<const uint8_t*>(bytes);
        while (length > 0) {
            ssize_t n = ::write(m_fd, p, length);
            if (n <= 0)
                return kZErrFail;
            p += n;
            length -= static_cast<uint64_t>(n);
        }
        return kZOK;
    }

private:
    int m_fd;
};

// Reads a socket until it ends, counting bytes; waits for a count.
class Drain {
public:
    explicit Drain(int fd) : m_thread([this, fd] { run(fd); }) {}
    ~Drain() { m_thread.join(); }
    // True when the total reached the count before the deadline.
    bool waitFor(uint64_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_total >= count; });
    }

private:
    void run(int fd) {
        std::vector<uint8_t> buffer(1 << 16);
        for (;;) {
            ssize_t n = read(fd, buffer.data(), buffer.size());
            if (n <= 0)
                return;
            std::lock_guard<std::mutex> guard(m_lock);
            m_total += static_cast<uint64_t>(n);
            m_changed.notify_all();
        }
    }
    std::mutex m_lock;  // guards m_total
    std::condition_variable m_changed;
    uint64_t m_total = 0;
    std::thread m_thread;
};

uint64_t varintLength(int64_t value) {
    uint8_t bytes[kZVarintMaxLength];
    return ZVarintEncode(value, bytes);
}

// The bytes of a framed reply: its length, code, request number, the fixed
// fields and the trailing varint and data.
uint64_t frameLength(int64_t request, uint64_t fixed, int64_t trailingVarint, uint64_t data) {
    const uint64_t payload = 1 + varintLength(request) + fixed + varintLength(trailingVarint) + data;
    return varintLength(static_cast<int64_t>(payload)) + payload;
}

std::string makeFolder() {
    char base[] = "/tmp/telvane-file-bench-XXXXXX";
    if (!mkdtemp(base))
        std::abort();
    return base;
}

ZRef<TLPFileServer> makeServer(const std::string& folder, ZOutputStream* output) {
    static bool quiet = (ZDebugSetLevel(0), true);
    (void)quiet;
    ZRef<Shares> shares(new Shares);
    ZRef<TLPFileServerShare> share = TLPFileServerShare::create(
        ZString::constant("bench").get(), ZString::stringWithUTF8String(folder.c_str()).get(), 3, nullptr);
    ZBenchRequire(share && shares->list->addObject(share.get()).ok() ? kZOK : kZErrFail, "share");
    ZRef<ZObject> object = TLPFileServer::create();
    ZRef<TLPFileServer> server(ZConformsTo<TLPFileServer>(object.get()));
    server->startWithOutput(output, shares.get());
    return server;
}

void send(TLPFileServer& server, const ZWriteByteBuffer& message) {
    ZRef<ZWriteByteBuffer> framed = ZWriteByteBuffer::create();
    ZBenchRequire(framed->writeVarint(static_cast<int64_t>(message.length())), "frame");
    ZBenchRequire(framed->write(message.bytes(), message.length()), "frame");
    server.receiveData(1, framed->bytes(), framed->length());
}

ZRef<ZWriteByteBuffer> request(uint8_t code, int64_t number) {
    ZRef<ZWriteByteBuffer> message = ZWriteByteBuffer::create();
    ZBenchRequire(TLPWriteByte(*message, code), "code");
    ZBenchRequire(message->writeVarint(number), "request");
    return message;
}

void BM_ReaddirVersusFind(benchmark::State& state) {
    constexpr int kFiles = 100000;
    const std::string folder = makeFolder();
    for (int i = 0; i < kFiles; ++i) {
        int fd = open((folder + "/file-" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ZBenchRequire(fd >= 0 ? kZOK : kZErrFail, "create file");
        close(fd);
    }
    ZRef<ReplySink> sink(new ReplySink);
    ZRef<TLPFileServer> server = makeServer(folder, sink.get());
    const std::string find = "find '" + folder + "' -maxdepth 1 -printf '%y %s\\n' > /dev/null";
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        double start = now();
        ZRef<ZWriteByteBuffer> open = request(TLPFileMessageOpenDir, 1);
        ZBenchRequire(TLPWriteString(*open, ZString::stringWithUTF8String(folder.c_str()).get()), "path");
        send(*server, *open);
        ZBenchRequire(sink->status(), "opendir");
        const int32_t handle = sink->secondInt();
        int64_t listed = 0;
        for (;;) {
            ZRef<ZWriteByteBuffer> page = request(TLPFileMessageReadDir, 2);
            ZBenchRequire(TLPWriteInt32(*page, handle), "handle");
            ZBenchRequire(page->writeVarint(4096), "count");
            send(*server, *page);
            if (sink->status() != 0)
                break;
            listed += sink->secondInt();
        }
        ZRef<ZWriteByteBuffer> close = request(TLPFileMessageCloseDir, 3);
        ZBenchRequire(TLPWriteInt32(*close, handle), "handle");
        send(*server, *close);
        ZBenchRequire(listed == kFiles ? kZOK : kZErrFail, "listing");
        ours += now() - start;

        start = now();
        ZBenchRequire(system(find.c_str()) == 0 ? kZOK : kZErrFail, "find");
        theirs += now() - start;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters["find_ms"] = theirs / n * 1e3;
    state.counters["find_to_ours"] = ours > 0 ? theirs / ours : 0;
    server->stop();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ReaddirVersusFind)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadRoundTripVersusPread(benchmark::State& state) {
    constexpr uint32_t kLength = 1 << 20;
    const std::string folder = makeFolder();
    const std::string path = folder + "/data";
    std::vector<uint8_t> bytes(kLength, 0x5A);
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ZBenchRequire(fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) ? kZOK
                                                                                                       : kZErrFail,
                  "file");
    close(fd);
    int ourPair[2], peerPair[2];
    ZBenchRequire(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ourPair) == 0 &&
                          socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, peerPair) == 0
                      ? kZOK
                      : kZErrFail,
                  "socketpair");
    uint64_t ourTotal = 0, peerTotal = 0;
    double ours = 0, theirs = 0;
    {
        Drain ourDrain(ourPair[1]);
        Drain peerDrain(peerPair[1]);
        ZRef<ZOutputStream> output(new DescriptorOutput(ourPair[0]));
        ZRef<TLPFileServer> server = makeServer(folder, output.get());
        ZRef<ZWriteByteBuffer> open = request(TLPFileMessageOpen, 1);
        ZBenchRequire(TLPWriteByte(*open, 0), "mode");
        ZBenchRequire(TLPWriteByte(*open, 1), "access");
        ZBenchRequire(TLPWriteString(*open, ZString::stringWithUTF8String(path.c_str()).get()), "path");
        send(*server, *open);
        // The open reply: status, handle, size.
        ourTotal += frameLength(1, 8, kLength, 0);
        ZBenchRequire(ourDrain.waitFor(ourTotal) ? kZOK : kZErrTimeout, "open reply");
        int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<uint8_t> buffer(kLength);
        for (auto _ : state) {
            double start = now();
            ZRef<ZWriteByteBuffer> read = request(TLPFileMessageRead, 2);
            ZBenchRequire(TLPWriteInt32(*read, 1), "handle");
            ZBenchRequire(read->writeVarint(0), "offset");
            ZBenchRequire(read->writeVarint(kLength), "length");
            send(*server, *read);
            // The read reply: status, data length, data.
            ourTotal += frameLength(2, 4, kLength, kLength);
            ZBenchRequire(ourDrain.waitFor(ourTotal) ? kZOK : kZErrTimeout, "read reply");
            ours += now() - start;

            start = now();
            ZBenchRequire(pread(file, buffer.data(), kLength, 0) == kLength ? kZOK : kZErrFail, "pread");
            ZRef<ZOutputStream> peer(new DescriptorOutput(peerPair[0]));
            ZBenchRequire(peer->write(buffer.data(), kLength), "peer write");
            peerTotal += kLength;
            ZBenchRequire(peerDrain.waitFor(peerTotal) ? kZOK : kZErrTimeout, "peer read");
            theirs += now() - start;
        }
        ::close(file);
        server->stop();
        shutdown(ourPair[0], SHUT_WR);
        shutdown(peerPair[0], SHUT_WR);
    }
    for (int end : {ourPair[0], ourPair[1], peerPair[0], peerPair[1]})
        close(end);
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_us"] = ours / n * 1e6;
    state.counters["pread_copy_us"] = theirs / n * 1e6;
    state.counters["pread_copy_to_ours"] = ours > 0 ? theirs / ours : 0;
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ReadRoundTripVersusPread)->UseRealTime()->MinTime(1.0);

}  // namespace
