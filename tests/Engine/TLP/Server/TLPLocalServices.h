// Local services for the relay tests and benchmark: socat echoing every
// connection and Python's http.server, each on a free loopback port and
// stopped by pid; and the viewer's end of a relayed connection, plain or
// encrypted, with a bounded two-way exchange over it.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ArborFoundation/Crypto/ZCryptInputStream.h"
#include "ArborFoundation/Crypto/ZCryptOutputStream.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "Engine/TLP/TLPTestSupport.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "Support/ZProxyServers.h"
#include "Support/ZTemporaryDirectory.h"

namespace TLPLocalServices {

// A run loop running on a thread of its own until the object goes. Work
// queued on it before it goes (a stop's teardown) still runs.
struct LoopThread {
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    std::thread thread{[loop = loop] { (void)loop->run(); }};  // its result: the loop's end

    class Marker : public ZObject {
    public:
        static constexpr char kClassName[] = "LoopMarker";
        ZClassName className() const override { return kClassName; }
        std::atomic<bool> isReached{false};
        void reach() { isReached = true; }
    };
    // Waits until everything queued on the loop so far has run.
    bool drain() {
        ZRef<Marker> marker(new Marker);
        if (loop->performSelector(ZSelector::createWithMethod(marker.get(), &Marker::reach),
                                  /*runNowIfOnMainThread=*/false)
                .failed())
            return false;
        return TLPTest::waitUntil([&] { return marker->isReached.load(); });
    }
    ~LoopThread() {
        EXPECT_TRUE(drain());
        loop->stop();
        thread.join();
    }
};

// socat copying each connection's bytes back to it.
struct EchoService {
    int port = ZProxyTest::freePort();
    ZProxyTest::Process process{ZProxyTest::socatEcho(port), /*captureOutput=*/false};
    bool isListening() { return process.isRunning() && ZProxyTest::waitUntilListening(port); }
};

// Python's http.server with one file, "hello.txt", holding kBody.
struct WebService {
    static constexpr const char* kBody = "hello through the relay\n";
    ZTemporaryDirectory directory;
    int port = ZProxyTest::freePort();
    bool hasFile = ZWriteFile(directory / "hello.txt", kBody);
    ZProxyTest::Process process{{"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                 directory.path(), std::to_string(port)},
                                /*captureOutput=*/false};
    bool isListening() { return hasFile && process.isRunning() && ZProxyTest::waitUntilListening(port); }
};

// The viewer's streams over its socket; with a key, through the crypt streams.
struct ViewerStreams {
    ZRef<ZInputStream> in;
    ZRef<ZOutputStream> out;

    ViewerStreams(ZSocket* socket, const ZData* key) {
        in = ZSocketInputStream::streamWithSocket(socket);
        out = ZSocketOutputStream::streamWithSocket(socket);
        if (!key)
            return;
        ZRef<ZCryptInputStream> decrypting = ZCryptInputStream::streamWithStream(in.get());
        ZRef<ZCryptOutputStream> encrypting = ZCryptOutputStream::streamWithStream(out.get());
        if (decrypting->setKey(key).ok() && encrypting->setKey(key).ok()) {
            in = decrypting;
            out = encrypting;
        }
    }

    // Reads until count bytes came, the stream ends or the time runs out.
    std::string receive(size_t count, double seconds = 60.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        std::string got;
        std::string buffer(65536, '\0');
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            const ZResult waited = in->waitForData(0.1);
            if (waited.failed() && waited.code() != kZErrTimeout && waited.code() != kZErrEmpty)
                break;
            uint64_t n = 0;
            const ZResult read = in->read(buffer.data(), buffer.size(), n);
            got.append(buffer.data(), n);
            if (read.failed() && read.code() != kZErrEmpty)
                break;
        }
        return got;
    }

    // Sends the bytes on a thread of its own while receiving as many back.
    std::string echo(const std::string& bytes) {
        ZResult sent = kZOK;
        std::thread sender([&] {
            for (size_t at = 0; at < bytes.size() && sent.ok(); at += 65536)
                sent = out->write(bytes.data() + at, std::min<size_t>(65536, bytes.size() - at));
        });
        std::string got = receive(bytes.size());
        sender.join();
        return sent.ok() ? got : std::string();
    }
};

}  // namespace TLPLocalServices
