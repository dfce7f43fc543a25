// The upload of a 10 MB log: an "uploadLogs" task reading and compressing
// it (level 9) from start to its report, against `gzip -9 -c` on the same
// file in the same iteration. "speed_vs_gzip" is gzip's time divided by
// the task's (goal: at least 0.9).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "Service/Host/Tasks/TLATaskUploadLogs.h"
#include "Support/ZBenchRequire.h"
#include "Support/ZTemporaryDirectory.h"

extern char** environ;

namespace {

constexpr size_t kLogSize = 10 * 1024 * 1024;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Log lines as the service writes them: time, tag, level, a message with
// changing numbers.
std::string makeLog() {
    static const char* const kTags[] = {"TLAgent", "TLAgentServer", "TLGSConnection", "Kickstarter", "TLHyperConn"};
    static const char* const kTexts[] = {"GS conn state: Connected", "task msg sent", "sending location update",
                                         "local tcp port %u already in use", "session action: disconnect",
                                         "gzipped %u bytes to %u bytes."};
    std::string log;
    log.reserve(kLogSize + 256);
    uint32_t state = 2463534242u;
    char line[256];
    for (unsigned i = 0; log.size() < kLogSize; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const int n = std::snprintf(line, sizeof line, "2026-12-14 21:%02u:%02u.%03u [%s] <%u> ", (i / 6000) % 60,
                                    (i / 100) % 60, state % 1000, kTags[state % 5], 2 + state % 2);
        log.append(line, static_cast<size_t>(n));
        const int m = std::snprintf(line, sizeof line, kTexts[(state >> 8) % 6], state % 65536, (state >> 3) % 9999);
        log.append(line, static_cast<size_t>(m));
        log.push_back('\n');
    }
    return log;
}

// Collects the one report of a task.
class Done : public ZObject {
public:
    static constexpr char kClassName[] = "Done";
    ZClassName className() const override { return kClassName; }
    void note(MObject*, MObject* result, bool) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_result.reset(ZConformsTo<ZDictionary>(result));
        m_changed.notify_all();
    }
    ZRef<ZDictionary> wait() {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait_for(hold, std::chrono::seconds(120), [&] { return m_result != nullptr; });
        return m_result;
    }

private:
    std::mutex m_lock;  // guards m_result
    std::condition_variable m_changed;
    ZRef<ZDictionary> m_result;
};

// The compressed size the task reported for the path, or 0.
size_t runTask(const std::string& path) {
    ZRef<ZObject> object = TLATaskUploadLogs::create();
    ZRef<TLATask> task(ZConformsTo<TLATask>(object.get()));
    ZRef<Done> done = ZMakeRef(new Done);
    task->progressObservers.add(ZSelector::createWithMethod(done.get(), &Done::note));
    ZRef<ZString> text = ZString::stringWithUTF8String(path.c_str());
    ZRef<ZMutableDictionary> params = ZMutableDictionary::dictionary();
    ZBenchRequire(params->setObjectForKey(ZArray::arrayWithObject(text.get()).get(), ZString::constant("log_paths").get()),
                  "parameters");
    task->startWithParams(params.get(), 60);
    ZRef<ZDictionary> result = done->wait();
    ZRef<ZDictionary> logs = result ? result->dictionaryForKey(ZString::constant("gzipped_logs").get()) : nullptr;
    ZRef<ZData> data = logs ? logs->objectForKeyOfClass<ZData>(text.get()) : nullptr;
    return data ? data->length() : 0;
}

// Runs gzip -9 -c on the file into the output file; true when it succeeded.
bool runGzip(const std::string& path, const std::string& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const char* argv[] = {"gzip", "-9", "-c", path.c_str(), nullptr};
    pid_t pid = -1;
    const int error = posix_spawn(&pid, "/usr/bin/gzip", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return error == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_UploadLogsVersusGzip(benchmark::State& state) {
    ZTemporaryDirectory folder;
    const std::string logs = folder / "Logs";
    if (!folder.isValid() || mkdir(logs.c_str(), 0700) != 0) {
        state.SkipWithError("no folder");
        return;
    }
    const std::string path = logs + "/Warden.log";
    std::ofstream(path, std::ios::binary) << makeLog();
    TLATaskUploadLogs::setLogsFolderForTesting(logs);
    double ours = 0;
    double theirs = 0;
    size_t ourSize = 0;
    for (auto _ : state) {
        double start = now();
        ourSize = runTask(path);
        ours += now() - start;
        start = now();
        const bool isGzipped = runGzip(path, folder / "peer.gz");
        theirs += now() - start;
        if (ourSize == 0 || !isGzipped) {
            state.SkipWithError("a side failed");
            break;
        }
    }
    TLATaskUploadLogs::setLogsFolderForTesting("");
    struct stat peer {};
    (void)stat((folder / "peer.gz").c_str(), &peer);  // 0 when gzip failed
    state.counters["ours_s"] = ours / static_cast<double>(state.iterations());
    state.counters["gzip_s"] = theirs / static_cast<double>(state.iterations());
    state.counters["speed_vs_gzip"] = ours > 0 ? theirs / ours : 0;
    state.counters["ours_bytes"] = static_cast<double>(ourSize);
    state.counters["gzip_bytes"] = static_cast<double>(peer.st_size);
}

}  // namespace

BENCHMARK(BM_UploadLogsVersusGzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
