// Helpers shared by the transport tests: hex text, the Python peer, waits on
// conditions with deadlines, a loopback TCP pair and a clock the test moves.
#pragma once

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <deque>
#include <mutex>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Protocol/TLPPacket.h"
#include "Engine/TLP/MTLPTransportCallback.h"
#include "Engine/TLP/TLPClock.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZTestOutputStream.h"

namespace TLPTest {

inline constexpr double kSoonSeconds = 20.0;

inline std::string hex(const uint8_t* bytes, uint64_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint64_t i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}
inline std::string hex(const std::vector<uint8_t>& bytes) { return hex(bytes.data(), bytes.size()); }

inline std::vector<uint8_t> unhex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string sourceDir() {
    if (const char* dir = std::getenv("TELVANE_SOURCE_DIR"))
        return dir;
    std::string file = __FILE__;
    for (int i = 0; i < 4; ++i)
        file = file.substr(0, file.find_last_of('/'));
    return file;
}

// The command line that runs the Python peer with the arguments.
inline std::string peerCommand(const std::string& arguments) {
    return "/usr/bin/python3 " + sourceDir() + "/tests/Engine/TLP/tlp_peer.py " + arguments;
}

// Polls the predicate until it holds or the deadline passes.
inline bool waitUntil(const std::function<bool()>& predicate, double seconds = kSoonSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return predicate();
        std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

// Two connected TCP sockets on 127.0.0.1 with their streams.
struct LoopbackPair {
    ZRef<ZServerSocket> client;
    ZRef<ZServerSocket> server;
    ZRef<ZSocketInputStream> clientIn;
    ZRef<ZSocketOutputStream> clientOut;
    ZRef<ZSocketInputStream> serverIn;
    ZRef<ZSocketOutputStream> serverOut;

    bool open() {
        ZRef<ZSocketEndpoint> any = ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(), 0);
        ZRef<ZServerSocket> listener = ZSocket::tcpSocketBoundToEndpoint(any.get(), /*reuseAddress=*/false);
        if (!listener || listener->listen(1).failed())
            return false;
        ZRef<ZSocketEndpoint> at =
            ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(), listener->localEndpoint()->port());
        client = ZSocket::tcpSocketForFamily(1);
        if (!client || client->connectWithTimeout(at.get(), kSoonSeconds).failed())
            return false;
        if (listener->acceptWithTimeout(server, kSoonSeconds).failed())
            return false;
        listener->close();
        clientIn = ZSocketInputStream::streamWithSocket(client.get());
        clientOut = ZSocketOutputStream::streamWithSocket(client.get());
        serverIn = ZSocketInputStream::streamWithSocket(server.get());
        serverOut = ZSocketOutputStream::streamWithSocket(server.get());
        return clientIn && clientOut && serverIn && serverOut;
    }
    void close() {
        if (client)
            client->close();
        if (server)
            server->close();
    }
    ~LoopbackPair() { close(); }
};

// A clock the test moves by hand, in microseconds.
class ManualClock : public TLPClock {
public:
    static ZRef<ManualClock> create(int64_t start) {
        ZRef<ManualClock> clock(new ManualClock);
        clock->m_now = start;
        return clock;
    }
    int64_t nowMicroseconds() override { return m_now.load(); }
    void advance(int64_t microseconds) { m_now += microseconds; }
    void set(int64_t microseconds) { m_now = microseconds; }

private:
    std::atomic<int64_t> m_now{0};
};

// Debug-level logging for the test's lifetime, captured.
class LogCapture {
public:
    LogCapture() : m_level(ZDebugLevel()) { ZDebugSetLevel(3); }
    ~LogCapture() { ZDebugSetLevel(m_level); }
    size_t count(const std::string& text) { return m_capture.count(text); }
    std::string text() { return m_capture.text(); }

private:
    int32_t m_level;
    ZDebugCapture m_capture;
};

// A test output stream that runs a hook before each write (on the writing
// thread, no lock held): the hook sees how many writes came before and the
// bytes about to be written.
class HookedOutputStream : public ZTestOutputStream {
public:
    static ZRef<HookedOutputStream> create() { return ZRef<HookedOutputStream>(new HookedOutputStream); }
    // Set before the stream is used.
    std::function<void(size_t writeIndex, const uint8_t* bytes, uint64_t length)> hook;

    ZResult write(const void* bytes, uint64_t length) override {
        if (hook)
            hook(m_writes++, static_cast<const uint8_t*>(bytes), length);
        return ZTestOutputStream::write(bytes, length);
    }

private:
    std::atomic<size_t> m_writes{0};
};

struct ParsedPacket {
    uint8_t type;
    int64_t channel;
    std::string payload;
};

// The packets of a byte string; stops at the first incomplete one.
inline std::vector<ParsedPacket> parsePackets(const std::string& text) {
    std::vector<ParsedPacket> out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    uint64_t at = 0;
    while (at < text.size()) {
        TLPPacket packet;
        uint64_t consumed = 0;
        if (TLPPacket::decode(bytes + at, text.size() - at, UINT64_MAX, packet, consumed).failed())
            break;
        out.push_back({packet.type, packet.channel,
                       std::string(reinterpret_cast<const char*>(packet.payload), packet.length)});
        at += consumed;
    }
    return out;
}

// An input stream the test feeds: each read delivers at most what one push
// gave, so the test decides how the bytes are cut. With nothing pushed a
// read finds nothing yet, and after close the stream ends.
class ChunkedInputStream : public ZInputStream {
public:
    static ZRef<ChunkedInputStream> create() { return ZRef<ChunkedInputStream>(new ChunkedInputStream); }
    void push(const std::string& bytes) {
        std::lock_guard<std::mutex> guard(m_chunkLock);
        m_chunks.push_back(bytes);
    }
    void push(const std::vector<uint8_t>& bytes) { push(std::string(bytes.begin(), bytes.end())); }
    void close() {
        std::lock_guard<std::mutex> guard(m_chunkLock);
        m_isClosed = true;
    }
    ZResult waitForData(double) override {
        std::lock_guard<std::mutex> guard(m_chunkLock);
        if (!m_chunks.empty())
            return kZOK;
        return m_isClosed ? ZResult(kZErrEOF) : ZResult(kZErrEmpty);
    }
    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override {
        std::lock_guard<std::mutex> guard(m_chunkLock);
        if (m_chunks.empty())
            return m_isClosed ? ZResult(kZErrEOF) : ZResult(kZErrEmpty);
        std::string& front = m_chunks.front();
        bytesRead = std::min<uint64_t>(length, front.size());
        std::memcpy(buffer, front.data(), bytesRead);
        front.erase(0, bytesRead);
        if (front.empty())
            m_chunks.pop_front();
        return kZOK;
    }

private:
    std::mutex m_chunkLock;  // guards the chunks and the flag
    std::deque<std::string> m_chunks;
    bool m_isClosed = false;
};

// Keeps, as text, everything the receiving half told it: records, errors,
// channel data and control packets, in order.
class Recorder : public ZObject, public MTLPTransportCallback {
public:
    static constexpr char kClassName[] = "Recorder";
    ZClassName className() const override { return kClassName; }
    static ZRef<Recorder> create() { return ZRef<Recorder>(new Recorder); }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<Recorder, ZObject, MTLPTransportCallback>(this, name);
    }
    void add(const std::string& event) {
        std::lock_guard<std::mutex> guard(m_eventLock);
        m_events.push_back(event);
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> guard(m_eventLock);
        return m_events;
    }
    size_t count() { return events().size(); }
    bool has(const std::string& event) {
        for (const std::string& e : events())
            if (e == event)
                return true;
        return false;
    }

    void record(uint32_t code, ZData* body) {
        add("r" + std::to_string(code) + ":" +
            (body ? std::string(static_cast<const char*>(body->bytes()), body->length()) : std::string()));
    }
    void error(ZResult result) { add("e" + std::to_string(result.code())); }
    void receiveData(int64_t channel, const void* bytes, uint64_t length) override {
        add("d" + std::to_string(channel) + ":" + std::string(static_cast<const char*>(bytes), length));
    }
    void channelClosed() override {}

    Recorder() = default;

private:
    std::mutex m_eventLock;  // guards m_events
    std::vector<std::string> m_events;
};

}  // namespace TLPTest
