// The file server's folder listing and reads against their natural peers:
// - a folder of 100,000 files paged through by readdir against
//   `find -maxdepth 1 -printf '%y %s\n'` listing the same folder (goal: the
//   peer's time over ours at least 0.5);
// - a 1 MiB read request answered onto a socket pair against pread of the
//   same bytes written to a socket pair, each drained by a reader thread;
// - a send session of a 256 MiB file onto a socket pair against the file
//   copied onto one in 64 KiB writes (goal: ours at most 1.5 times the
//   copy), and a receive session of it fed from a socket pair against the
//   bytes read from one into a file;
// - send and receive sessions of 10,000 files of 4 KiB against `cp -r`;
// - a 4 KiB read's round trip while a send session streams against one on
//   an idle channel.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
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

// Writes every byte to a descriptor, one message at a time as the channel's
// writer does when several threads reply.
class SerialOutput : public ZOutputStream {
public:
    explicit SerialOutput(int fd) : m_output(new DescriptorOutput(fd)) {}
    ZResult write(const void* bytes, uint64_t length) override {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_output->write(bytes, length);
    }

private:
    std::mutex m_lock;  // keeps one message's bytes together
    ZRef<DescriptorOutput> m_output;
};

// Reads framed replies from a socket until it ends: counts the messages of
// each code and keeps the last request number of each code.
class FrameDrain {
public:
    explicit FrameDrain(int fd) : m_thread([this, fd] { run(fd); }) {}
    ~FrameDrain() { m_thread.join(); }
    // True when count messages of the code came before the deadline.
    bool waitFor(uint8_t code, uint64_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(120), [&] { return m_counts[code] >= count; });
    }
    uint64_t count(uint8_t code) {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_counts[code];
    }

private:
    // Reads as the peer would, looking only at each message's length and
    // code and skipping its body without a copy.
    void run(int fd) {
        constexpr size_t kRead = 1 << 16;
        std::vector<uint8_t> buffer(kRead + 2 * kZVarintMaxLength);
        size_t kept = 0;    // a header cut short, at the buffer's start
        uint64_t skip = 0;  // body bytes still to come of the last message
        for (;;) {
            ssize_t n = read(fd, buffer.data() + kept, kRead);
            if (n <= 0)
                return;
            const size_t end = kept + static_cast<size_t>(n);
            size_t at = static_cast<size_t>(std::min<uint64_t>(skip, end));
            skip -= at;
            while (at < end) {
                int64_t length = 0;
                uint64_t used = 0;
                if (ZVarintDecode(buffer.data() + at, end - at, &length, &used).failed() ||
                    (length > 0 && at + used >= end))
                    break;
                const uint8_t code = length > 0 ? buffer[at + used] : 0;
                const uint64_t messageEnd = at + used + static_cast<uint64_t>(length);
                if (messageEnd > end)
                    skip = messageEnd - end;
                at = static_cast<size_t>(std::min<uint64_t>(messageEnd, end));
                std::lock_guard<std::mutex> guard(m_lock);
                ++m_counts[code];
                m_changed.notify_all();
            }
            kept = end - at;
            std::memmove(buffer.data(), buffer.data() + at, kept);
        }
    }
    std::mutex m_lock;  // guards m_counts
    std::condition_variable m_changed;
    uint64_t m_counts[256] = {};
    std::thread m_thread;
};

// Two ends of a stream socket pair, closed at the end.
struct SocketPair {
    SocketPair() {
        ZBenchRequire(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0 ? kZOK : kZErrFail,
                      "socketpair");
    }
    ~SocketPair() {
        for (int end : ends)
            close(end);
    }
    int ends[2];
};

void writeFile(const std::string& path, size_t size) {
    std::vector<uint8_t> bytes(std::min<size_t>(size, 1 << 20), 0x5A);
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    ZBenchRequire(fd >= 0 ? kZOK : kZErrFail, "create file");
    for (size_t done = 0; done < size;) {
        const size_t n = std::min(bytes.size(), size - done);
        ZBenchRequire(write(fd, bytes.data(), n) == static_cast<ssize_t>(n) ? kZOK : kZErrFail, "write file");
        done += n;
    }
    close(fd);
}

void runCommand(const std::string& command) {
    ZBenchRequire(system(command.c_str()) == 0 ? kZOK : kZErrFail, "command");
}

// One send session of path onto the drain; answers its seconds.
double timeSend(TLPFileServer& server, FrameDrain& drain, const std::string& path, int64_t id) {
    const uint64_t finished = drain.count(TLPFileMessageSessionFinish);
    const double start = now();
    ZRef<ZWriteByteBuffer> message = request(TLPFileMessageStartSend, id);
    ZBenchRequire(message->writeVarint(1), "count");
    ZBenchRequire(TLPWriteString(*message, ZString::stringWithUTF8String(path.c_str()).get()), "path");
    send(server, *message);
    ZBenchRequire(drain.waitFor(TLPFileMessageSessionFinish, finished + 1) ? kZOK : kZErrTimeout, "finish");
    return now() - start;
}

// The framed messages of a receive session of files (name, size) into
// destination, in 64 KiB data messages, ending with its finish.
std::vector<uint8_t> receiveStream(const std::string& destination,
                                   const std::vector<std::pair<std::string, size_t>>& files, int64_t id) {
    std::vector<uint8_t> stream;
    auto frame = [&](const ZWriteByteBuffer& message) {
        uint8_t length[kZVarintMaxLength];
        const uint64_t used = ZVarintEncode(static_cast<int64_t>(message.length()), length);
        stream.insert(stream.end(), length, length + used);
        stream.insert(stream.end(), message.bytes(), message.bytes() + message.length());
    };
    ZRef<ZWriteByteBuffer> start = request(TLPFileMessageStartReceive, id);
    ZBenchRequire(TLPWriteString(*start, ZString::stringWithUTF8String(destination.c_str()).get()), "path");
    frame(*start);
    const std::vector<uint8_t> chunk(TLPFileServer::kSendChunk, 0x5A);
    for (const auto& [name, size] : files) {
        ZRef<ZWriteByteBuffer> item = request(TLPFileMessageCreateItem, id);
        ZBenchRequire(TLPWriteByte(*item, 0), "kind");
        ZBenchRequire(TLPWriteString(*item, ZString::stringWithUTF8String(name.c_str()).get()), "name");
        ZBenchRequire(item->writeVarint(static_cast<int64_t>(size)), "size");
        ZBenchRequire(item->writeVarint(1), "attributes");
        ZBenchRequire(TLPWriteByte(*item, 0), "attributes");
        frame(*item);
        for (size_t done = 0; done < size;) {
            const size_t n = std::min(chunk.size(), size - done);
            ZRef<ZWriteByteBuffer> data = request(TLPFileMessageFileData, id);
            ZBenchRequire(data->writeVarint(static_cast<int64_t>(n)), "length");
            ZBenchRequire(data->write(chunk.data(), n), "data");
            frame(*data);
            done += n;
        }
    }
    frame(*request(TLPFileMessageSessionFinish, id));
    return stream;
}

// Writes bytes to a descriptor from a thread of its own.
class Feeder {
public:
    Feeder(int fd, const std::vector<uint8_t>& bytes)
        : m_thread([fd, &bytes] {
              ZRef<DescriptorOutput> out(new DescriptorOutput(fd));
              ZBenchRequire(out->write(bytes.data(), bytes.size()), "feed");
          }) {}
    ~Feeder() { m_thread.join(); }

private:
    std::thread m_thread;
};

// A receive session's stream read from a socket pair in 64 KiB reads into
// the server until its finish is answered; answers its seconds.
double timeReceive(TLPFileServer& server, FrameDrain& replies, const std::vector<uint8_t>& stream) {
    SocketPair pair;
    const uint64_t answered = replies.count(TLPFileMessageStatus);
    const double start = now();
    {
        Feeder feeder(pair.ends[0], stream);
        std::vector<uint8_t> buffer(1 << 16);
        for (size_t total = 0; total < stream.size();) {
            ssize_t n = read(pair.ends[1], buffer.data(), buffer.size());
            ZBenchRequire(n > 0 ? kZOK : kZErrFail, "read stream");
            server.receiveData(1, buffer.data(), static_cast<uint64_t>(n));
            total += static_cast<size_t>(n);
        }
    }
    ZBenchRequire(replies.waitFor(TLPFileMessageStatus, answered + 1) ? kZOK : kZErrTimeout, "finish answer");
    return now() - start;
}

void BM_Send256MiBVersusSocketCopy(benchmark::State& state) {
    constexpr size_t kSize = size_t(256) << 20;
    const std::string folder = makeFolder();
    const std::string path = folder + "/large";
    writeFile(path, kSize);
    SocketPair ourPair, peerPair;
    double ours = 0, theirs = 0;
    {
        FrameDrain ourDrain(ourPair.ends[1]);
        Drain peerDrain(peerPair.ends[1]);
        ZRef<ZOutputStream> output(new SerialOutput(ourPair.ends[0]));
        ZRef<TLPFileServer> server = makeServer(folder, output.get());
        std::vector<uint8_t> buffer(TLPFileServer::kSendChunk);
        uint64_t peerTotal = 0;
        int64_t id = 100;
        for (auto _ : state) {
            ours += timeSend(*server, ourDrain, path, ++id);

            const double start = now();
            int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ZRef<ZOutputStream> peer(new DescriptorOutput(peerPair.ends[0]));
            for (;;) {
                ssize_t n = read(file, buffer.data(), buffer.size());
                if (n <= 0)
                    break;
                ZBenchRequire(peer->write(buffer.data(), static_cast<uint64_t>(n)), "peer write");
                peerTotal += static_cast<uint64_t>(n);
            }
            ::close(file);
            ZBenchRequire(peerDrain.waitFor(peerTotal) ? kZOK : kZErrTimeout, "peer read");
            theirs += now() - start;
        }
        server->stop();
        shutdown(ourPair.ends[0], SHUT_WR);
        shutdown(peerPair.ends[0], SHUT_WR);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters["copy_ms"] = theirs / n * 1e3;
    state.counters["ours_to_copy"] = theirs > 0 ? ours / theirs : 0;
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_Send256MiBVersusSocketCopy)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Receive256MiBVersusSocketCopy(benchmark::State& state) {
    constexpr size_t kSize = size_t(256) << 20;
    const std::string folder = makeFolder();
    SocketPair replyPair;
    double ours = 0, theirs = 0;
    {
        FrameDrain replies(replyPair.ends[1]);
        ZRef<ZOutputStream> output(new SerialOutput(replyPair.ends[0]));
        ZRef<TLPFileServer> server = makeServer(folder, output.get());
        const std::vector<uint8_t> stream = receiveStream(folder, {{"received", kSize}}, 7);
        const std::vector<uint8_t> raw(kSize, 0x5A);
        for (auto _ : state) {
            ours += timeReceive(*server, replies, stream);
            ZBenchRequire(std::filesystem::file_size(folder + "/received") == kSize ? kZOK : kZErrFail, "size");
            std::filesystem::remove(folder + "/received");

            SocketPair pair;
            const double start = now();
            {
                Feeder feeder(pair.ends[0], raw);
                int file = ::open((folder + "/copied").c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
                ZRef<ZOutputStream> out(new DescriptorOutput(file));
                std::vector<uint8_t> buffer(1 << 16);
                for (size_t total = 0; total < kSize;) {
                    ssize_t n = read(pair.ends[1], buffer.data(), buffer.size());
                    ZBenchRequire(n > 0 ? kZOK : kZErrFail, "read raw");
                    ZBenchRequire(out->write(buffer.data(), static_cast<uint64_t>(n)), "write copy");
                    total += static_cast<size_t>(n);
                }
                ::close(file);
            }
            theirs += now() - start;
            std::filesystem::remove(folder + "/copied");
        }
        server->stop();
        shutdown(replyPair.ends[0], SHUT_WR);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters["copy_ms"] = theirs / n * 1e3;
    state.counters["ours_to_copy"] = theirs > 0 ? ours / theirs : 0;
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_Receive256MiBVersusSocketCopy)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TenThousandFilesVersusCp(benchmark::State& state) {
    constexpr int kFiles = 10000;
    constexpr size_t kSize = 4096;
    const std::string folder = makeFolder();
    std::filesystem::create_directory(folder + "/tree");
    std::vector<std::pair<std::string, size_t>> files;
    for (int i = 0; i < kFiles; ++i) {
        files.emplace_back("file-" + std::to_string(i), kSize);
        writeFile(folder + "/tree/" + files.back().first, kSize);
    }
    SocketPair pair;
    double sent = 0, received = 0, copied = 0;
    {
        FrameDrain drain(pair.ends[1]);
        ZRef<ZOutputStream> output(new SerialOutput(pair.ends[0]));
        ZRef<TLPFileServer> server = makeServer(folder, output.get());
        const std::vector<uint8_t> stream = receiveStream(folder + "/in", files, 8);
        for (auto _ : state) {
            sent += timeSend(*server, drain, folder + "/tree", 9);
            std::filesystem::create_directory(folder + "/in");
            received += timeReceive(*server, drain, stream);
            std::filesystem::remove_all(folder + "/in");

            const double start = now();
            runCommand("cp -r '" + folder + "/tree' '" + folder + "/copy'");
            copied += now() - start;
            std::filesystem::remove_all(folder + "/copy");
        }
        server->stop();
        shutdown(pair.ends[0], SHUT_WR);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["send_ms"] = sent / n * 1e3;
    state.counters["receive_ms"] = received / n * 1e3;
    state.counters["cp_ms"] = copied / n * 1e3;
    state.counters["send_to_cp"] = copied > 0 ? sent / copied : 0;
    state.counters["receive_to_cp"] = copied > 0 ? received / copied : 0;
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_TenThousandFilesVersusCp)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The median of a 4 KiB read's round trips, in seconds.
double readRoundTrip(TLPFileServer& server, FrameDrain& drain, int rounds) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const uint64_t answered = drain.count(TLPFileMessageReadReply);
        const double start = now();
        ZRef<ZWriteByteBuffer> read = request(TLPFileMessageRead, 2);
        ZBenchRequire(TLPWriteInt32(*read, 1), "handle");
        ZBenchRequire(read->writeVarint(0), "offset");
        ZBenchRequire(read->writeVarint(4096), "length");
        send(server, *read);
        ZBenchRequire(drain.waitFor(TLPFileMessageReadReply, answered + 1) ? kZOK : kZErrTimeout, "read reply");
        times.push_back(now() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void BM_ReadLatencyWhileSending(benchmark::State& state) {
    const std::string folder = makeFolder();
    writeFile(folder + "/small", 4096);
    writeFile(folder + "/large", size_t(1) << 30);
    SocketPair pair;
    double idle = 0, busy = 0;
    {
        FrameDrain drain(pair.ends[1]);
        ZRef<ZOutputStream> output(new SerialOutput(pair.ends[0]));
        ZRef<TLPFileServer> server = makeServer(folder, output.get());
        ZRef<ZWriteByteBuffer> open = request(TLPFileMessageOpen, 1);
        ZBenchRequire(TLPWriteByte(*open, 0), "mode");
        ZBenchRequire(TLPWriteByte(*open, 1), "access");
        ZBenchRequire(TLPWriteString(*open, ZString::stringWithUTF8String((folder + "/small").c_str()).get()), "path");
        send(*server, *open);
        ZBenchRequire(drain.waitFor(TLPFileMessageOpenReply, 1) ? kZOK : kZErrTimeout, "open reply");
        int64_t id = 200;
        for (auto _ : state) {
            idle += readRoundTrip(*server, drain, 200);
            // A send streams meanwhile: its first data is under way before
            // the reads start, and it is cancelled after them.
            const uint64_t chunks = drain.count(TLPFileMessageFileData);
            ZRef<ZWriteByteBuffer> start = request(TLPFileMessageStartSend, ++id);
            ZBenchRequire(start->writeVarint(1), "count");
            ZBenchRequire(TLPWriteString(*start, ZString::stringWithUTF8String((folder + "/large").c_str()).get()),
                          "path");
            send(*server, *start);
            ZBenchRequire(drain.waitFor(TLPFileMessageFileData, chunks + 1) ? kZOK : kZErrTimeout, "streaming");
            busy += readRoundTrip(*server, drain, 200);
            ZBenchRequire(drain.count(TLPFileMessageSessionFinish) == 0 ? kZOK : kZErrFail, "still streaming");
            const uint64_t answered = drain.count(TLPFileMessageStatus);
            send(*server, *request(TLPFileMessageSessionCancel, id));
            ZBenchRequire(drain.waitFor(TLPFileMessageStatus, answered + 1) ? kZOK : kZErrTimeout, "cancel");
        }
        server->stop();
        shutdown(pair.ends[0], SHUT_WR);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["idle_us"] = idle / n * 1e6;
    state.counters["sending_us"] = busy / n * 1e6;
    state.counters["sending_to_idle"] = idle > 0 ? busy / idle : 0;
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ReadLatencyWhileSending)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(5);

}  // namespace
