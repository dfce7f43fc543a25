// MB/s of raw tunnel bytes: our websocket client writes them into the test
// gateway's wss entry as the server side of a token, the gateway relays them
// to the client side of the same token on its tcp entry once "starttunnel"
// was answered; against socat relaying the same bytes over plain TCP. The
// counter "ours_over_socat" is our rate divided by socat's (goal: at least
// 0.5). Every wait has a deadline: a stalled transfer fails the run with a
// message instead of hanging it.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/SSL/ZOpenSSLCertificate.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/SSLStream/OpenSSL/ZOpenSSLTestSupport.h"
#include "ArborModules/SSLStream/OpenSSL/ZSSLSystemTrustOpenSSL.h"
#include "ArborModules/WebSocket/ZWebSocketClientGeneric.h"
#include "ArborModules/WebSocket/ZWebSocketInputStream.h"
#include "ArborModules/WebSocket/ZWebSocketOutputStream.h"
#include "Service/Cloud/TLGSTestGateway.h"
#include "Service/Cloud/TLHyperMessage.h"
#include "Support/ZProxyServers.h"

namespace {

using Clock = std::chrono::steady_clock;
using gs_test::Z;

// Bytes per transfer and per write.
constexpr size_t kTransferBytes = size_t{32} << 20;
constexpr size_t kChunkBytes = size_t{64} << 10;
// The bound for one whole transfer and for each setup step.
constexpr auto kTransferBound = std::chrono::seconds(120);
constexpr auto kStepBound = std::chrono::seconds(20);
// The longest tunnel message the client side accepts before the raw bytes.
constexpr uint32_t kMaxMessageBytes = 1 << 20;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string chunkPattern() {
    std::string bytes(kChunkBytes, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 31 + 7) % 251);
    return bytes;
}

// One tunnel message as the gateway reads it: a 32-bit little-endian length
// and a binary property list.
std::string framed(bool isRequest, const char* name, ZDictionary* fields) {
    ZRef<TLHyperMessage> message = isRequest ? TLHyperMessage::requestWithName(Z(name).get(), fields)
                                             : TLHyperMessage::responseWithName(Z(name).get(), fields);
    ZRef<ZMutableData> body = message ? ZPropertyList::binaryDataWithPropertyList(message->dictionary().get()) : nullptr;
    if (!body)
        return "";
    const auto length = static_cast<uint32_t>(body->length());
    std::string bytes;
    for (int k = 0; k < 4; ++k)
        bytes.push_back(static_cast<char>((length >> (8 * k)) & 0xFF));
    bytes.append(static_cast<const char*>(body->bytes()), body->length());
    return bytes;
}

std::string clientInfo(const std::string& machine, const char* target, const std::string& token) {
    ZRef<ZMutableDictionary> info = ZMutableDictionary::dictionary();
    (void)info->setObjectForKey(Z(machine).get(), Z("machineuid").get());
    if (target)
        (void)info->setObjectForKey(Z(target).get(), Z("targetmachineuid").get());
    (void)info->setObjectForKey(Z(token).get(), Z("token").get());
    (void)info->setObjectForKey(Z("1.1").get(), Z("hyperversion").get());
    (void)info->setObjectForKey(ZMutableArray::array().get(), Z("crypt_methods").get());
    return framed(true, "clientinfo", info.get());
}

// Receives exactly length bytes (into out when given, else compared with
// the repeating pattern from offset 0) before the deadline; false on a
// timeout, the end of the stream or a wrong byte (what went wrong in error).
bool receiveBy(int fd, size_t length, Clock::time_point deadline, std::string* out, const std::string* pattern,
               std::string& error) {
    std::vector<char> buffer(kChunkBytes);
    size_t done = 0;
    while (done < length) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            error = "timed out after " + std::to_string(done) + " of " + std::to_string(length) + " bytes";
            return false;
        }
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left < 200 ? left : 200)) <= 0)
            continue;
        const size_t want = std::min(length - done, buffer.size());
        const ssize_t n = ::recv(fd, buffer.data(), want, MSG_DONTWAIT);
        if (n == 0) {
            error = "stream ended after " + std::to_string(done) + " of " + std::to_string(length) + " bytes";
            return false;
        }
        if (n < 0)
            continue;
        const auto got = static_cast<size_t>(n);
        if (out) {
            out->append(buffer.data(), got);
        } else if (pattern) {
            // Compared in runs that end where the pattern repeats.
            for (size_t i = 0; i < got;) {
                const size_t at = (done + i) % pattern->size();
                const size_t run = std::min(got - i, pattern->size() - at);
                if (memcmp(buffer.data() + i, pattern->data() + at, run) != 0) {
                    error = "wrong bytes within " + std::to_string(run) + " from " + std::to_string(done + i);
                    return false;
                }
                i += run;
            }
        }
        done += got;
    }
    return true;
}

// Sends every byte before the deadline; false otherwise.
bool sendBy(int fd, const char* bytes, size_t length, Clock::time_point deadline) {
    while (length > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd entry{fd, POLLOUT, 0};
        if (::poll(&entry, 1, static_cast<int>(left < 200 ? left : 200)) <= 0)
            continue;
        const ssize_t n = ::send(fd, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Reads tunnel messages until one holding the name; false (error set) on a
// failure or the deadline.
bool skipMessagesThrough(int fd, const std::string& name, Clock::time_point deadline, std::string& error) {
    for (;;) {
        std::string head;
        if (!receiveBy(fd, 4, deadline, &head, nullptr, error))
            return false;
        uint32_t length = 0;
        for (int k = 0; k < 4; ++k)
            length |= static_cast<uint32_t>(static_cast<uint8_t>(head[k])) << (8 * k);
        if (length > kMaxMessageBytes) {
            error = "tunnel message of " + std::to_string(length) + " bytes";
            return false;
        }
        std::string body;
        if (!receiveBy(fd, length, deadline, &body, nullptr, error))
            return false;
        if (body.find(name) != std::string::npos)
            return true;
    }
}

// The same from the websocket side, through its input stream's timeout.
bool skipMessagesThrough(ZInputStream* input, const std::string& name, std::string& error) {
    input->setTimeout(seconds(kStepBound));
    for (;;) {
        uint8_t head[4];
        uint64_t got = 0;
        if (input->readFully(head, sizeof head, &got).failed()) {
            error = "websocket side: no message head";
            return false;
        }
        const uint32_t length = head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24;
        if (length > kMaxMessageBytes) {
            error = "websocket side: tunnel message of " + std::to_string(length) + " bytes";
            return false;
        }
        std::string body(length, '\0');
        if (input->readFully(body.data(), length, &got).failed()) {
            error = "websocket side: message body cut short";
            return false;
        }
        if (body.find(name) != std::string::npos)
            return true;
    }
}

// Writes the transfer on a thread of its own; the result stays in code.
class Writer {
public:
    using WriteFunction = std::function<bool(const char*, size_t)>;
    Writer(const std::string& pattern, WriteFunction write)
        : m_thread([this, &pattern, write = std::move(write)] {
              for (size_t sent = 0; sent < kTransferBytes; sent += pattern.size()) {
                  if (!write(pattern.data(), std::min(pattern.size(), kTransferBytes - sent))) {
                      m_failed = true;
                      return;
                  }
              }
          }) {}
    ~Writer() { join(); }
    void join() {
        if (m_thread.joinable())
            m_thread.join();
    }
    bool failed() const { return m_failed; }

private:
    std::atomic<bool> m_failed{false};
    std::thread m_thread;
};

struct Certificates {
    ZOpenSSLTest::Certificates files;
    bool isTrusted = false;
    Certificates() {
        if (!files.isValid)
            return;
        ZRef<ZOpenSSLCertificate> ca =
            ZOpenSSLCertificate::certificateWithPEMData(ZOpenSSLTest::dataOfFile(files.path("ca.pem")).get());
        isTrusted = ca && ZSSLSystemTrustOpenSSL::addTrustAnchor(ca.get()).ok();
    }
    ~Certificates() {
        if (isTrusted)
            ZSSLSystemTrustOpenSSL::removeAddedTrustAnchors();
    }
};

// One transfer through the wss entry and the relay; its time, or a negative
// number with error set.
double transferThroughGateway(std::unique_ptr<gs_test::TestGateway>& gateway, int round, const std::string& pattern,
                              std::string& error) {
    const std::string token = "T-bench-" + std::to_string(round);
    ZRef<ZObject> made = ZWebSocketClientGeneric::create();
    ZRef<ZWebSocketClientGeneric> client(ZConformsTo<ZWebSocketClientGeneric>(made.get()));
    const std::string url = "wss://127.0.0.1:" + std::to_string(gateway->tunnelPort("wss")) + "/";
    if (!client || client->connectWithTimeout(gs_test::U(url).get(), seconds(kStepBound)).failed()) {
        error = "websocket connect failed";
        return -1;
    }
    ZRef<ZWebSocketInputStream> input = client->inputStream();
    ZRef<ZWebSocketOutputStream> output = client->outputStream();
    const std::string serverInfo = clientInfo("M-bench-server", nullptr, token);
    if (output->write(serverInfo.data(), serverInfo.size()).failed()) {
        error = "websocket side: clientinfo not written";
        return -1;
    }
    const int fd = ZLoopback::connectTCP(gateway->tunnelPort("tcp"));
    if (fd < 0) {
        error = "tcp entry refused";
        client->close();
        return -1;
    }
    const auto stepDeadline = Clock::now() + kStepBound;
    const std::string viewerInfo = clientInfo("M-bench-viewer", "M-bench-server", token);
    const std::string start = framed(true, "starttunnel", nullptr);
    bool isReady = sendBy(fd, viewerInfo.data(), viewerInfo.size(), stepDeadline) &&
                   sendBy(fd, start.data(), start.size(), stepDeadline);
    if (!isReady)
        error = "tcp side: messages not sent";
    // The server side answers the relayed request; the client side then
    // reads the peer information and the answer, and raw bytes follow.
    isReady = isReady && skipMessagesThrough(input.get(), "starttunnel", error);
    const std::string answer = framed(false, "starttunnel", nullptr);
    if (isReady && output->write(answer.data(), answer.size()).failed()) {
        error = "websocket side: answer not written";
        isReady = false;
    }
    isReady = isReady && skipMessagesThrough(fd, "starttunnel", stepDeadline, error);
    double elapsed = -1;
    if (isReady) {
        output->setTimeout(seconds(kTransferBound));
        const auto begin = Clock::now();
        Writer writer(pattern, [&](const char* bytes, size_t length) { return output->write(bytes, length).ok(); });
        if (receiveBy(fd, kTransferBytes, begin + kTransferBound, nullptr, &pattern, error)) {
            elapsed = seconds(Clock::now() - begin);
            writer.join();
            if (writer.failed()) {
                error = "websocket write failed after the bytes arrived";
                elapsed = -1;
            }
        } else {
            // A stalled relay: stopping the gateway ends the blocked write.
            error = "through the gateway: " + error;
            ::shutdown(fd, SHUT_RDWR);
            output->cancel();
            gateway.reset();
            writer.join();
        }
    }
    ::close(fd);
    client->close();
    return elapsed;
}

// One transfer through socat; its time, or a negative number with error set.
double transferThroughSocat(int socatPort, int sink, const std::string& pattern, std::string& error) {
    // socat may still be starting: the connect is retried until the bound.
    const auto stepDeadline = Clock::now() + kStepBound;
    int fd = -1;
    while (fd < 0 && Clock::now() < stepDeadline) {
        fd = ZLoopback::connectTCP(socatPort);
        if (fd < 0) {
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 20);
        }
    }
    if (fd < 0) {
        error = "socat does not listen";
        return -1;
    }
    pollfd entry{sink, POLLIN, 0};
    const int accepted = ::poll(&entry, 1, static_cast<int>(seconds(kStepBound) * 1000)) == 1
                             ? ::accept4(sink, nullptr, nullptr, SOCK_CLOEXEC)
                             : -1;
    if (accepted < 0) {
        error = "socat did not connect onward";
        ::close(fd);
        return -1;
    }
    const auto begin = Clock::now();
    const auto deadline = begin + kTransferBound;
    double elapsed = -1;
    {
        Writer writer(pattern, [&](const char* bytes, size_t length) { return sendBy(fd, bytes, length, deadline); });
        if (receiveBy(accepted, kTransferBytes, deadline, nullptr, &pattern, error))
            elapsed = seconds(Clock::now() - begin);
        else
            error = "through socat: " + error;
        ::shutdown(fd, SHUT_RDWR);
    }
    ::close(fd);
    ::close(accepted);
    return elapsed;
}

void BM_TunnelRelayVersusSocat(benchmark::State& state) {
    Certificates certificates;
    if (!certificates.isTrusted) {
        state.SkipWithError("test certificates not made");
        return;
    }
    auto gateway = std::make_unique<gs_test::TestGateway>(
        "", "",
        std::vector<std::string>{"--tunnels", certificates.files.path("chain.pem"), certificates.files.path("server.key")});
    if (!gateway->isRunning() || gateway->tunnelPort("wss") <= 0 || gateway->tunnelPort("tcp") <= 0) {
        state.SkipWithError("gateway did not start");
        return;
    }
    int sinkPort = 0;
    const int sink = ZLoopback::listenTCP(&sinkPort);
    const int socatPort = ZProxyTest::freePort();
    if (sink < 0 || socatPort <= 0) {
        state.SkipWithError("no loopback ports");
        return;
    }
    ZProxyTest::Process socat({"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(socatPort) + ",bind=127.0.0.1,reuseaddr,fork",
                               "TCP:127.0.0.1:" + std::to_string(sinkPort)},
                              false);
    const std::string pattern = chunkPattern();
    double ours = 0;
    double theirs = 0;
    int round = 0;
    std::string error;
    for (auto _ : state) {
        const double ourTime = transferThroughGateway(gateway, ++round, pattern, error);
        const double socatTime = ourTime < 0 ? -1 : transferThroughSocat(socatPort, sink, pattern, error);
        if (socatTime < 0) {
            state.SkipWithError(error.c_str());
            break;
        }
        ours += ourTime;
        theirs += socatTime;
    }
    ::close(sink);
    if (ours <= 0 || theirs <= 0)
        return;
    const double megabytes = static_cast<double>(kTransferBytes) * static_cast<double>(state.iterations()) / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(kTransferBytes) * state.iterations());
    state.counters["ours_MB_per_s"] = megabytes / ours;
    state.counters["socat_MB_per_s"] = megabytes / theirs;
    state.counters["ours_over_socat"] = theirs / ours;
}
BENCHMARK(BM_TunnelRelayVersusSocat)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
