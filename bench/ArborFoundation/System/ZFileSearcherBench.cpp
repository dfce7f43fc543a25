// The file searcher against find(1) on the same tree of 100,000 entries
// (1,000 folders of 99 files, one in ten a ".lnk"), both walking the whole
// tree for "*.lnk". paths_per_s counts every entry walked; speed_ratio_to_find
// is find's time over ours (1.0: as fast as find).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/System/ZFileSearcher.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZBenchRequire.h"

extern char** environ;

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 99;
constexpr int kEntries = kFolders * (kFilesPerFolder + 1);

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The tree, made once per run and removed at exit.
const std::string& tree() {
    static std::string path = [] {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/telvane-bench-XXXXXX";
        ZBenchRequire(mkdtemp(pattern.data()) ? 0 : -1, "mkdtemp");
        for (int d = 0; d < kFolders; ++d) {
            std::string folder = pattern + "/" + std::to_string(d / 100) + "/f" + std::to_string(d);
            std::filesystem::create_directories(folder);
            for (int f = 0; f < kFilesPerFolder; ++f) {
                std::string file = folder + "/file" + std::to_string(f) + (f % 10 == 0 ? ".lnk" : ".txt");
                int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
                ZBenchRequire(fd >= 0 ? 0 : -1, "create");
                close(fd);
            }
        }
        std::atexit([] { std::filesystem::remove_all(tree()); });
        return pattern;
    }();
    return path;
}

// Counts found paths and signals the end of a search.
class Waiter : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }
    void results(ZFileSearcher*, ZArray* batch) { found += batch ? batch->count() : 0; }
    void finished(ZFileSearcher*) {
        std::lock_guard<std::mutex> guard(lock);
        isDone = true;
        changed.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return isDone; });
        isDone = false;
    }
    uint64_t found = 0;

private:
    std::mutex lock;
    std::condition_variable changed;
    bool isDone = false;
};
const char Waiter::kClassName[] = "ZFileSearcherBenchWaiter";

// One search of the tree; answers the seconds it took.
double searchOnce(ZFileSearcher& searcher, Waiter& waiter) {
    waiter.found = 0;
    const double start = now();
    searcher.start();
    waiter.wait();
    const double seconds = now() - start;
    ZBenchRequire(waiter.found == kFolders * 10 ? 0 : -1, "searcher found every .lnk");
    return seconds;
}

// find(1) on the tree with its output read through a pipe.
double findOnce() {
    const std::string& root = tree();
    int fds[2];
    ZBenchRequire(pipe2(fds, O_CLOEXEC), "pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    char program[] = "/usr/bin/find";
    char name[] = "-name";
    char pattern[] = "*.lnk";
    char* argv[] = {program, const_cast<char*>(root.c_str()), name, pattern, nullptr};
    const double start = now();
    pid_t pid = 0;
    ZBenchRequire(posix_spawn(&pid, program, &actions, nullptr, argv, environ), "spawn find");
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char buffer[65536];
    size_t lines = 0;
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            lines += buffer[i] == '\n';
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = now() - start;
    ZBenchRequire(lines == kFolders * 10 ? 0 : -1, "find found every .lnk");
    return seconds;
}

void BM_FileSearcherAgainstFind(benchmark::State& state) {
    ZRef<ZFileSearcher> searcher = ZFileSearcher::searcher();
    ZRef<Waiter> waiter(new Waiter());
    searcher->resultCallbacks.add(ZSelector::createWithMethod(waiter.get(), &Waiter::results));
    searcher->finishedCallbacks.add(ZSelector::createWithMethod(waiter.get(), &Waiter::finished));
    searcher->setPaths(ZArray::arrayWithObject(ZString::stringWithUTF8String(tree().c_str()).get()).get());
    searcher->addExtension(ZString::constant("lnk").get());
    searcher->setRecursive(true);
    searcher->setBatchSize(20);
    // Warm the cache for both.
    searchOnce(*searcher, *waiter);
    findOnce();
    double ours = 0, peer = 0;
    for (auto _ : state) {
        ours += searchOnce(*searcher, *waiter);
        peer += findOnce();
    }
    const double walks = static_cast<double>(state.iterations());
    state.counters["paths_per_s"] = ours > 0 ? walks * kEntries / ours : 0;
    state.counters["find_paths_per_s"] = peer > 0 ? walks * kEntries / peer : 0;
    state.counters["speed_ratio_to_find"] = ours > 0 ? peer / ours : 0;
}
BENCHMARK(BM_FileSearcherAgainstFind)->Unit(benchmark::kMillisecond);

}  // namespace
