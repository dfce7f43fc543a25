// The remote-management tasks against their natural peers, in the same run.
//
// Process list: one listing of every process (about 1,000 sleeping ones are
// started for it) against running `ps -e -o pid,user,args` over the same
// table. The ratio counter is ours over ps's (goal: at most 2).
//
// Command output: 50 MB through the command task ("execute"), from the
// command's start to its finished report, against reading the same
// command's pipe with plain 16 KiB reads, as cat does. The ratio counter is
// ours over the plain reader's.
//
// Silent command: the processor time this process spends while the command
// task waits 10 s on a command that prints nothing, against a plain blocking
// read of such a command's pipe.
//
// Application list: "appsRequest" over 500 desktop entries, from the start
// to the finished report, against reading the same 500 files whole. The
// ratio counter is ours over the plain reads'.
//
// Screenshot: the 1920 x 1080 screenshot task (capture, encode, chunks) on a
// private Xvfb, as PNG and as JPEG, against the screenshot capture alone
// with an encoder of the same type (goal: at most 1.1).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Shared/Tasks/TLATask.h"
#include "Agent/Tasks/TLATaskProcessList.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/Sessions/ZAccessToken.h"
#include "Platform/Sessions/ZSessionTable.h"
#include "Platform/Sessions/ZWTSApiHelper.h"
#include "ArborMedia/Displays/ZScreenshotCapture.h"
#include "ArborMedia/Imaging/MImageEncoderQuality.h"
#include "ArborMedia/Imaging/ZImageEncoder.h"
#include "Support/ZBenchRequire.h"

// Last: Xlib's macros would break the headers above.
#include "Support/ZBenchXvfbScreen.h"

extern char** environ;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void quiet(void*, const char*, size_t) {}

// Starts the program with its output into the descriptor (-1: /dev/null).
pid_t spawn(const std::vector<std::string>& arguments, int output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output >= 0)
        posix_spawn_file_actions_adddup2(&actions, output, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The command's pipe read to its end in 16 KiB reads: what cat does.
size_t readLikeCat(const std::vector<std::string>& arguments) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return 0;
    pid_t pid = spawn(arguments, ends[1]);
    close(ends[1]);
    size_t total = 0;
    char buffer[16384];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;)
        total += static_cast<size_t>(n);
    close(ends[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return total;
}

// The mean times per iteration of ours and the peer's (ms) and their ratio.
void setCounters(benchmark::State& state, double ours, double theirs, const char* oursName, const char* theirsName,
                 const char* ratioName) {
    const double n = static_cast<double>(state.iterations());
    state.counters[oursName] = n > 0 ? ours / n * 1e3 : 0;
    state.counters[theirsName] = n > 0 ? theirs / n * 1e3 : 0;
    state.counters[ratioName] = theirs > 0 ? ours / theirs : 0;
}

// Counts a task's output and waits for its finished report.
class Waiter : public ZObject {
public:
    void note(TLATask*, ZDictionary* result, bool finished) {
        ZRef<ZData> data = result->objectForKeyOfClass<ZData>(ZString::constant("output").get());
        ZRef<ZData> image = result->objectForKeyOfClass<ZData>(ZString::constant("screenshotData").get());
        ZRef<ZArray> applications = result->arrayForKey(ZString::constant("applications").get());
        std::lock_guard<std::mutex> guard(m_lock);
        bytes += data ? data->length() : 0;
        bytes += image ? image->length() : 0;
        entries += applications ? applications->count() : 0;
        m_isFinished = m_isFinished || finished;
        m_changed.notify_all();
    }
    bool wait(double seconds) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return m_isFinished; });
    }
    size_t bytes = 0;    // output or image bytes; under m_lock once started
    size_t entries = 0;  // applications listed; under m_lock once started

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_isFinished = false;
};

// Runs a new task of the tag with the parameters to its finished report.
ZRef<Waiter> runTagged(const char* tag, ZDictionary* params) {
    ZRef<TLATask> task = TLATask::taskForTag(ZString::constant(tag).get());
    ZBenchRequire(task ? kZOK : kZErrNotFound, tag);
    ZRef<Waiter> waiter(new Waiter);
    task->progressObservers.add(ZSelector::createWithMethod(waiter.get(), &Waiter::note));
    task->startWithParams(params, TLATask::kStartTimeout);
    ZBenchRequire(waiter->wait(120.0) ? kZOK : kZErrTimeout, tag);
    return waiter;
}

// Runs the command through a new command task in session 1 (this process's
// own user); answers the output's size.
size_t runTask(const std::string& command) {
    ZRef<ZMutableDictionary> params = ZMutableDictionary::dictionary();
    ZBenchRequire(params->setObjectForKey(ZString::constant("1").get(), ZString::constant("systemSessionID").get()),
                  "params");
    ZBenchRequire(params->setObjectForKey(ZString::stringWithUTF8String(command.c_str()).get(),
                                          ZString::constant("command").get()),
                  "params");
    return runTagged("execute", params.get())->bytes;
}

// Session 1 of a table is this process's user's.
void useOwnSession() {
    static const bool s_isSet = [] {
        ZRef<ZSessionTable> table = ZSessionTable::create();
        ZSessionEntry entry;
        entry.sessionID = 1;
        entry.uid = geteuid();
        entry.gid = getegid();
        entry.groups = {getegid()};
        ZLookupUID(entry.uid, &entry.userName, nullptr, nullptr, nullptr);
        entry.state = kZSessionStateActive;
        table->setSession(entry);
        ZRef<ZWTSApiHelper> helper = ZWTSApiHelper::sharedInstance();
        ZBenchRequire(helper ? kZOK : kZErrNotFound, "session helper");
        helper->setSessionSource(ZRef<MSessionSource>(table.get()));
        return true;
    }();
    (void)s_isSet;
}

void BM_ProcessListVersusPs(benchmark::State& state) {
    ZDebugSetWriter(&quiet, nullptr);
    constexpr int kSleepers = 1000;
    std::vector<pid_t> sleepers;
    for (int i = 0; i < kSleepers; ++i) {
        pid_t pid = spawn({"/bin/sleep", "600"}, -1);
        ZBenchRequire(pid > 0 ? kZOK : kZErrFail, "start a sleeper");
        sleepers.push_back(pid);
    }
    ZRef<ZObject> object = TLATaskProcessList::create();
    ZRef<TLATaskProcessList> task(ZConformsTo<TLATaskProcessList>(object.get()));
    double ours = 0, theirs = 0;
    size_t listed = 0;
    for (auto _ : state) {
        double start = now();
        ZRef<ZMutableArray> processes;
        ZBenchRequire(task->listProcesses(processes), "listing");
        ours += now() - start;
        listed = static_cast<size_t>(processes->count());
        start = now();
        pid_t ps = spawn({"/usr/bin/ps", "-e", "-o", "pid,user,args"}, -1);
        ZBenchRequire(ps > 0 ? kZOK : kZErrFail, "ps");
        waitpid(ps, nullptr, 0);
        theirs += now() - start;
    }
    for (pid_t pid : sleepers) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    state.counters["processes"] = static_cast<double>(listed);
    setCounters(state, ours, theirs, "list_ms", "ps_ms", "ratio_to_ps");
}
BENCHMARK(BM_ProcessListVersusPs)->UseRealTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_CommandOutputVersusCat(benchmark::State& state) {
    ZDebugSetWriter(&quiet, nullptr);
    useOwnSession();
    const std::string command = "head -c 52428800 /dev/zero";
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        double start = now();
        ZBenchRequire(runTask(command) == 52428800 ? kZOK : kZErrFail, "task output");
        ours += now() - start;
        start = now();
        ZBenchRequire(readLikeCat({"/bin/sh", "-c", command}) == 52428800 ? kZOK : kZErrFail, "cat output");
        theirs += now() - start;
    }
    setCounters(state, ours, theirs, "task_ms", "cat_ms", "ratio_to_cat");
}
BENCHMARK(BM_CommandOutputVersusCat)->UseRealTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_SilentCommandProcessorTime(benchmark::State& state) {
    ZDebugSetWriter(&quiet, nullptr);
    useOwnSession();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        double start = processSeconds();
        ZBenchRequire(runTask("sleep 10") == 0 ? kZOK : kZErrFail, "silent task");
        ours += processSeconds() - start;
        start = processSeconds();
        ZBenchRequire(readLikeCat({"/bin/sleep", "10"}) == 0 ? kZOK : kZErrFail, "silent read");
        theirs += processSeconds() - start;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["task_cpu_ms"] = n > 0 ? ours / n * 1e3 : 0;
    state.counters["blocking_read_cpu_ms"] = n > 0 ? theirs / n * 1e3 : 0;
}
BENCHMARK(BM_SilentCommandProcessorTime)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ApplicationListVersusReadingTheEntries(benchmark::State& state) {
    ZDebugSetWriter(&quiet, nullptr);
    constexpr int kEntries = 500;
    char folderTemplate[] = "/tmp/telvane-bench-XXXXXX";
    ZBenchRequire(mkdtemp(folderTemplate) ? kZOK : kZErrFail, "folder");
    const std::string folder = folderTemplate;
    ZBenchRequire(mkdir((folder + "/applications").c_str(), 0755) == 0 ? kZOK : kZErrFail, "folder");
    ZBenchRequire(mkdir((folder + "/none").c_str(), 0755) == 0 ? kZOK : kZErrFail, "folder");
    std::vector<std::string> paths;
    for (int i = 0; i < kEntries; ++i) {
        paths.push_back(folder + "/applications/app" + std::to_string(i) + ".desktop");
        const std::string text = "[Desktop Entry]\nType=Application\nName=App " + std::to_string(i) +
                                 "\nComment=A program of the benchmark\nExec=true --n " + std::to_string(i) +
                                 " %U\nCategories=Utility;\n";
        FILE* file = std::fopen(paths.back().c_str(), "w");
        ZBenchRequire(file && std::fputs(text.c_str(), file) >= 0 && std::fclose(file) == 0 ? kZOK : kZErrFail,
                      "entry");
    }
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    setenv("XDG_DATA_DIRS", (folder + "/none").c_str(), 1);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        double start = now();
        ZBenchRequire(runTagged("appsRequest", nullptr)->entries == kEntries ? kZOK : kZErrFail, "entries");
        ours += now() - start;
        start = now();
        size_t read = 0;
        for (const std::string& path : paths) {
            char buffer[4096];
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ssize_t n = 0;
            while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
                read += static_cast<size_t>(n);
            if (fd >= 0)
                close(fd);
        }
        benchmark::DoNotOptimize(read);
        theirs += now() - start;
    }
    for (const std::string& path : paths)
        unlink(path.c_str());
    rmdir((folder + "/applications").c_str());
    rmdir((folder + "/none").c_str());
    rmdir(folder.c_str());
    setCounters(state, ours, theirs, "task_ms", "read_ms", "ratio_to_read");
}
BENCHMARK(BM_ApplicationListVersusReadingTheEntries)->UseRealTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_Screenshot1080pTaskVersusCapture(benchmark::State& state) {
    ZDebugSetWriter(&quiet, nullptr);
    (void)ZBenchXvfbScreen::shared();  // DISPLAY points at it from here on
    const bool isJPEG = state.range(0) == 1;
    ZRef<ZMutableDictionary> params = ZMutableDictionary::dictionary();
    ZBenchRequire(params->setObjectForKey(ZString::constant(isJPEG ? "jpg" : "png").get(),
                                          ZString::constant("format").get()),
                  "params");
    ZRef<ZScreenshotCapture> capture = ZScreenshotCapture::create();
    ZBenchRequire(capture ? kZOK : kZErrNotFound, "capture");
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        double start = now();
        const size_t bytes = runTagged("screenshot", params.get())->bytes;
        ours += now() - start;
        ZBenchRequire(bytes > 0 ? kZOK : kZErrFail, "screenshot task");
        start = now();
        ZRef<ZImageEncoder> encoder = ZImageEncoder::encoderForType(isJPEG ? kZImageTypeJPEG : kZImageTypePNG);
        if (MImageEncoderQuality* quality = isJPEG ? ZConformsTo<MImageEncoderQuality>(encoder) : nullptr)
            quality->setQuality(0.7f);
        ZRef<ZMutableData> data = encoder ? capture->captureMainDisplay(encoder.get()) : nullptr;
        theirs += now() - start;
        ZBenchRequire(data ? kZOK : kZErrFail, "capture alone");
    }
    setCounters(state, ours, theirs, "task_ms", "capture_ms", "ratio_to_capture");
}
BENCHMARK(BM_Screenshot1080pTaskVersusCapture)->ArgName("png_jpeg70")->Arg(0)->Arg(1)->UseRealTime()->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
