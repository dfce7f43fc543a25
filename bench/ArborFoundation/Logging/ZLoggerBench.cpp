// Log lines per second from 8 threads into a rotating log file, against the
// natural peer: the same threads writing the same formatted lines straight to
// a file with write(2).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Logging/ZLogger.h"
#include "ArborFoundation/Logging/ZLoggerOutput.h"
#include "ArborFoundation/Logging/ZOutputStreamFileRotate.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZBenchRequire.h"

namespace {

constexpr int kThreads = 8;
constexpr int kLinesPerThread = 2000;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A scratch directory for the files, removed at exit.
const std::string& scratchDirectory() {
    static const std::string s_directory = [] {
        char directory[] = "/tmp/zloggerbench-XXXXXX";
        std::string made = mkdtemp(directory) ? directory : "/tmp";
        std::atexit([] { std::filesystem::remove_all(scratchDirectory()); });
        return made;
    }();
    return s_directory;
}

// A logger whose one output is the programs' log file: a rotating file of
// 0x200000 bytes with five older files, level 3, every field shown.
ZRef<ZLogger> fileLogger(ZRef<ZOutputStreamFileRotate>& file) {
    ZRef<ZLogger> logger = ZLogger::create();
    logger->setDebugOutput(nullptr);
    logger->setMemoryOutputCapacity(0);
    file = ZOutputStreamFileRotate::create();
    ZRef<ZString> path = ZString::stringWithUTF8String((scratchDirectory() + "/zlog.log").c_str());
    ZBenchRequire(file->openWithPath(path.get(), kZLogFileSizeLimit, kZLogFileOldFileCount), "openWithPath");
    ZRef<ZLoggerOutputStream> output = ZLoggerOutputStream::outputWithStream(3, file);
    output->setFields({true, true, true, true, true});
    ZBenchRequire(logger->addOutput(output.get()), "addOutput");
    return logger;
}

// The line ZLog writes for entry i, formatted once: date, time, thread id,
// tag, object and message, with its line feed.
std::string formattedLine(int thread, int i) {
    char line[256];
    int length = snprintf(line, sizeof line,
                          "2024-05-17 12:34:56.789 %08x [ZLoggerBench    ] [7f12345678] frame %d sent %d bytes to %s\n",
                          0x1000 + thread, i, i * 3, "peer");
    return std::string(line, static_cast<size_t>(length));
}

// One round of the logger: kThreads threads each log kLinesPerThread lines.
// Answers the seconds it took.
double loggerRound(ZLogger& logger, const ZObject* object) {
    double start = now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&logger, object] {
            for (int i = 0; i < kLinesPerThread; ++i)
                logger.log(2, "ZLoggerBench", object, "frame %d sent %d bytes to %s", i, i * 3, "peer");
        });
    for (std::thread& thread : threads)
        thread.join();
    return now() - start;
}

// One round of the peer on a file opened for appending, emptied first.
double rawRound(int descriptor, const std::vector<std::vector<std::string>>& lines) {
    if (ftruncate(descriptor, 0) != 0)
        return 0;
    double start = now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([descriptor, &lines, t] {
            for (const std::string& line : lines[t])
                benchmark::DoNotOptimize(::write(descriptor, line.data(), line.size()));
        });
    for (std::thread& thread : threads)
        thread.join();
    return now() - start;
}

std::vector<std::vector<std::string>> peerLines() {
    std::vector<std::vector<std::string>> lines(kThreads);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLinesPerThread; ++i)
            lines[t].push_back(formattedLine(t, i));
    return lines;
}

// Both in the same run. Counters: lines per second of each, and the ratio of
// the logger's time to the peer's (above 1: the logger is slower).
void BM_ZLoggerFileVsRawWrite(benchmark::State& state) {
    ZRef<ZOutputStreamFileRotate> file;
    ZRef<ZLogger> logger = fileLogger(file);
    ZRef<ZString> object = ZString::stringWithUTF8String("object");
    std::vector<std::vector<std::string>> lines = peerLines();
    std::string rawPath = scratchDirectory() + "/raw.log";
    int descriptor = ::open(rawPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        state.SkipWithError("cannot open the peer's file");
        return;
    }
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        ours += loggerRound(*logger, object.get());
        theirs += rawRound(descriptor, lines);
    }
    ::close(descriptor);
    const double totalLines = static_cast<double>(state.iterations()) * kThreads * kLinesPerThread;
    state.counters["logger_lines_per_s"] = ours > 0 ? totalLines / ours : 0;
    state.counters["write2_lines_per_s"] = theirs > 0 ? totalLines / theirs : 0;
    // A check that the lines went out whole: about 100 bytes each.
    state.counters["logger_bytes_per_line"] = totalLines > 0 ? static_cast<double>(file->byteCount()) / totalLines : 0;
    state.counters["ratio_to_write2"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_ZLoggerFileVsRawWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
