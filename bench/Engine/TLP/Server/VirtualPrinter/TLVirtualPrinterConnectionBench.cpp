// A 100 MB print job through the job intake (loopback TCP, reads of 1400
// bytes on the intake's run loop, records parsed, the job handed over)
// against its peer in the same run: a plain socket copy of the same bytes,
// read 1400 bytes at a time by a thread into one buffer. Prints peer time /
// intake time as "vs_socket" (1.0: as fast as the plain copy).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Server/VirtualPrinter/Linux/TLVirtualPrinterBackend.h"
#include "Engine/TLP/Server/VirtualPrinter/Linux/TLVirtualPrinterSystemLinux.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterServer.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterLoopback.h"
#include "Platform/Registry/ZRegistryKey.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

constexpr size_t kJobBytes = 100 * 1024 * 1024;
constexpr size_t kReadSize = 1400;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

class Counter : public ZObject {
public:
    static constexpr char kClassName[] = "BenchJobCounter";
    ZClassName className() const override { return kClassName; }
    std::atomic<int> jobs{0};
    void onJob(ZString*, ZObject*) { ++jobs; }
};

// Seconds to copy the bytes through a plain loopback connection.
double socketCopySeconds(const std::string& bytes) {
    int port = 0;
    const int listener = TLVirtualPrinterTest::listenOnFreePort(port);
    std::vector<uint8_t> received;
    received.reserve(bytes.size());
    const double start = now();
    std::thread reader([&] {
        const int fd = accept(listener, nullptr, nullptr);
        uint8_t buffer[kReadSize];
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
            received.insert(received.end(), buffer, buffer + n);
        close(fd);
    });
    const int fd = TLVirtualPrinterTest::connectTo(port);
    (void)TLVirtualPrinterTest::sendAll(fd, bytes);  // the copy is what is timed
    shutdown(fd, SHUT_WR);
    reader.join();
    const double seconds = now() - start;
    close(fd);
    close(listener);
    benchmark::DoNotOptimize(received.data());
    return seconds;
}

void BM_IntakeJobVersusSocketCopy(benchmark::State& state) {
    ZTemporaryDirectory hive;
    ZRegistrySetUserRoot(ZString::stringWithUTF8String(hive.path().c_str()).get());
    TLVirtualPrinterTest::LoopThread loop;
    ZRef<TLVirtualPrinterServer> intake =
        TLVirtualPrinterServer::createWithSystem(ZCreateInstance<TLVirtualPrinterSystem>().get());
    ZRef<Counter> counter(new Counter);
    intake->jobCallbacks.add(ZSelector::createWithMethod(counter.get(), &Counter::onJob));
    intake->setAllowedPeerUserId(static_cast<uint32_t>(getuid()));
    int port = 0;
    if (const int fd = TLVirtualPrinterTest::listenOnFreePort(port); fd >= 0)
        close(fd);
    ZConformsTo<TLVirtualPrinterSystemLinux>(intake->system())->setFirstPort(port);
    if (intake->start(loop.loop.get()).failed()) {
        state.SkipWithError("intake did not start");
        return;
    }
    std::vector<uint8_t> pdf(kJobBytes);
    for (size_t i = 0; i < pdf.size(); ++i)
        pdf[i] = static_cast<uint8_t>(i * 31);
    const std::vector<uint8_t> records = TLVirtualPrinterBackend::jobRecords(1, "bench", "Telvane_Printer", pdf);
    const std::string wire(records.begin(), records.end());
    double intakeSeconds = 0, copySeconds = 0;
    for (auto _ : state) {
        const int before = counter->jobs.load();
        const double start = now();
        const int fd = TLVirtualPrinterTest::connectTo(intake->listeningPort());
        (void)TLVirtualPrinterTest::sendAll(fd, wire);  // a short send shows as a missing job below
        while (counter->jobs.load() == before && now() - start < 120)
            std::this_thread::yield();
        intakeSeconds += now() - start;
        close(fd);
        copySeconds += socketCopySeconds(wire);
    }
    intake->stop();
    ZRegistrySetUserRoot(nullptr);
    state.counters["intake_MBps"] = intakeSeconds > 0 ? kJobBytes * static_cast<double>(state.iterations()) / intakeSeconds / 1e6 : 0;
    state.counters["socket_MBps"] = copySeconds > 0 ? kJobBytes * static_cast<double>(state.iterations()) / copySeconds / 1e6 : 0;
    state.counters["vs_socket"] = intakeSeconds > 0 ? copySeconds / intakeSeconds : 0;
}
BENCHMARK(BM_IntakeJobVersusSocketCopy)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
