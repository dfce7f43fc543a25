#include "Service/Host/Tasks/TLATaskUploadLogs.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "Service/Host/Tasks/TLATaskScreenshotStub.h"
#include "Support/ZLogCapture.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

ZRef<ZString> S(const std::string& text) { return ZString::stringWithUTF8String(text.c_str()); }

// Collects the task's reports, which come on its worker thread.
class Reports : public ZObject {
public:
    static constexpr char kClassName[] = "Reports";
    ZClassName className() const override { return kClassName; }
    void note(MObject*, MObject* result, bool finished) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_results.emplace_back(ZConformsTo<ZDictionary>(result));
        m_finished.push_back(finished);
        m_changed.notify_all();
    }
    // The first report once there is one (null at the deadline).
    ZRef<ZDictionary> waitForFirst() {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait_for(hold, std::chrono::seconds(20), [&] { return !m_results.empty(); });
        return m_results.empty() ? nullptr : m_results.front();
    }
    std::vector<bool> finished() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_finished;
    }
    size_t count() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_results.size();
    }

private:
    std::mutex m_lock;  // guards m_results, m_finished
    std::condition_variable m_changed;
    std::vector<ZRef<ZDictionary>> m_results;
    std::vector<bool> m_finished;
};

int threadsNamed(const std::string& name) {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string text;
        if (std::getline(comm, text) && text == name)
            ++count;
    }
    if (tasks)
        closedir(tasks);
    return count;
}

// Whether Python's gzip inflates the data to the file's bytes.
bool inflatesTo(const ZData* gzipped, const std::string& file, const ZTemporaryDirectory& scratch) {
    const std::string packed = scratch / "packed.gz";
    std::ofstream(packed, std::ios::binary).write(static_cast<const char*>(gzipped->bytes()),
                                                  static_cast<std::streamsize>(gzipped->length()));
    return ZRunPeerCommand("/usr/bin/python3 -c 'import gzip, sys; "
                           "sys.exit(0 if gzip.decompress(open(sys.argv[1], \"rb\").read()) == "
                           "open(sys.argv[2], \"rb\").read() else 1)' '" +
                           packed + "' '" + file + "'")
        .ok;
}

class TLATaskUploadLogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        ASSERT_EQ(mkdir(m_logs.c_str(), 0700), 0);
        TLATaskUploadLogs::setLogsFolderForTesting(m_logs);
    }
    void TearDown() override { TLATaskUploadLogs::setLogsFolderForTesting(""); }

    ZRef<TLATaskUploadLogs> makeTask() {
        ZRef<ZObject> object = TLATaskUploadLogs::create();
        return ZRef<TLATaskUploadLogs>(ZConformsTo<TLATaskUploadLogs>(object.get()));
    }
    // Starts a task with the paths ("log_paths" left out when null) and
    // answers its one report.
    ZRef<ZDictionary> run(const ZArray* paths) {
        ZRef<TLATaskUploadLogs> task = makeTask();
        ZRef<Reports> reports = ZMakeRef(new Reports);
        task->progressObservers.add(ZSelector::createWithMethod(reports.get(), &Reports::note));
        ZRef<ZMutableDictionary> params = ZMutableDictionary::dictionary();
        if (paths) {
            EXPECT_TRUE(params->setObjectForKey(const_cast<ZArray*>(paths), S("log_paths").get()).ok());
        }
        task->startWithParams(params.get(), 60);
        ZRef<ZDictionary> result = reports->waitForFirst();
        EXPECT_EQ(reports->finished(), std::vector<bool>{true});
        return result;
    }
    // The paths of the entries, sorted.
    static std::vector<std::string> entries(ZDictionary* result) {
        std::vector<std::string> keys;
        ZRef<ZDictionary> logs = result ? result->dictionaryForKey(S("gzipped_logs").get()) : nullptr;
        ZRef<ZArray> all = logs ? logs->allKeys() : nullptr;
        for (uint64_t i = 0; all && i < all->count(); ++i)
            keys.push_back(ZConformsTo<ZString>(all->objectAtIndexUnretained(i))->UTF8String());
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    void write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    ZTemporaryDirectory m_root;
    std::string m_logs = m_root / "Logs";
};

// Without paths (or with an empty list) the service's and the remote-control
// agent's logs are read from the Logs folder; a missing one is left out;
// every entry is gzip data of the file's bytes, as Python reads it.
TEST_F(TLATaskUploadLogsTest, DefaultPathsGiveGzipEntriesOfTheFiles) {
    std::string big;
    for (int i = 0; big.size() < 300000; ++i)
        big += "line " + std::to_string(i * 7919 % 100003) + std::string(1, static_cast<char>(i % 256)) + "\n";
    write(m_logs + "/Warden.log", big);
    const struct {
        const char* name;
        ZRef<ZArray> paths;
    } cases[] = {{"absent", nullptr}, {"empty", ZArray::array()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<ZDictionary> result = run(c.paths.get());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->integerForKey(S("status").get()), 0);
        EXPECT_EQ(entries(result.get()), std::vector<std::string>{m_logs + "/Warden.log"});
    }
    write(m_logs + "/AgentRC.log", "rc agent\n");
    ZRef<ZDictionary> result = run(nullptr);
    ASSERT_EQ(entries(result.get()), (std::vector<std::string>{m_logs + "/AgentRC.log", m_logs + "/Warden.log"}));
    ZRef<ZDictionary> logs = result->dictionaryForKey(S("gzipped_logs").get());
    for (const char* name : {"/Warden.log", "/AgentRC.log"}) {
        ZRef<ZData> data = logs->objectForKeyOfClass<ZData>(S(m_logs + name).get());
        ASSERT_TRUE(data);
        EXPECT_TRUE(inflatesTo(data.get(), m_logs + name, m_root)) << name;
    }
}

// The folder beside the program when no test set one.
TEST_F(TLATaskUploadLogsTest, TheDefaultFolderIsBesideTheProgram) {
    TLATaskUploadLogs::setLogsFolderForTesting("");
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string program(self);
    EXPECT_EQ(TLATaskUploadLogs::defaultLogsFolder(), program.substr(0, program.rfind('/')) + "/Logs");
}

// Only regular files directly in the Logs folder are read; every other
// path gets no entry and a logged reason, and the good ones still go.
TEST_F(TLATaskUploadLogsTest, OnlyRegularFilesOfTheLogsFolderAreRead) {
    const std::string secret = m_root / "secret.txt";
    write(secret, "not a log\n");
    write(m_logs + "/Warden.log", "service\n");
    ASSERT_EQ(mkdir((m_logs + "/sub").c_str(), 0700), 0);
    write(m_logs + "/sub/inner.log", "inner\n");
    ASSERT_EQ(symlink(secret.c_str(), (m_logs + "/link.log").c_str()), 0);
    ASSERT_EQ(symlink((m_logs + "/Warden.log").c_str(), (m_logs + "/self.log").c_str()), 0);
    ASSERT_EQ(mkfifo((m_logs + "/pipe.log").c_str(), 0600), 0);
    write(m_logs + "/empty.log", "");
    const struct {
        std::string path;
        const char* reason;  // logged; null: none needed
    } refused[] = {
        {m_logs + "/link.log", "a symbolic link"},
        {m_logs + "/self.log", "a symbolic link"},
        {m_logs + "/../secret.txt", "names \"..\""},
        {m_logs + "/./Warden.log", "names \".\""},
        {secret, "not in the Logs folder"},
        {m_logs + "/sub/inner.log", "not in the Logs folder"},
        {"Logs/Warden.log", "not an absolute path"},
        {m_logs + "/", "not an absolute path"},
        {m_logs + "/pipe.log", "not a regular file"},
        {m_logs + "/sub", "not a regular file"},
        {m_logs + "/missing.log", "no data"},
        {m_logs + "/empty.log", "no data"},
        {"", "not an absolute path"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        ZLogCapture log;
        ZRef<ZDictionary> result =
            run(ZArray::arrayWithObjects({S(c.path).get(), S(m_logs + "/Warden.log").get()}).get());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->integerForKey(S("status").get()), 0);
        EXPECT_EQ(entries(result.get()), std::vector<std::string>{m_logs + "/Warden.log"});
        EXPECT_NE(log.text().find(c.reason), std::string::npos) << log.text();
    }
    // Something that is not a text is passed over too.
    ZRef<ZDictionary> result =
        run(ZArray::arrayWithObjects({ZArray::array().get(), S(m_logs + "/Warden.log").get()}).get());
    EXPECT_EQ(entries(result.get()), std::vector<std::string>{m_logs + "/Warden.log"});
}

// A cancel is seen before the next file: the task ends without a report.
TEST_F(TLATaskUploadLogsTest, CancelBeforeTheNextFileGivesNoReport) {
    write(m_logs + "/a.log", "a\n");
    write(m_logs + "/b.log", "b\n");
    ZRef<TLATaskUploadLogs> task = makeTask();
    ZRef<Reports> reports = ZMakeRef(new Reports);
    task->progressObservers.add(ZSelector::createWithMethod(reports.get(), &Reports::note));
    std::atomic<int> calls{0};
    std::atomic<size_t> lastIndex{99};
    TLATaskUploadLogs* target = task.get();
    task->setAfterFileHookForTesting([&calls, &lastIndex, target](size_t index) {
        lastIndex = index;
        ++calls;
        target->cancel();
    });
    ZRef<ZMutableDictionary> params = ZMutableDictionary::dictionary();
    ASSERT_TRUE(params
                    ->setObjectForKey(ZArray::arrayWithObjects({S(m_logs + "/a.log").get(), S(m_logs + "/b.log").get()}).get(),
                                      S("log_paths").get())
                    .ok());
    task->startWithParams(params.get(), 60);
    // The worker (its name cut to the kernel's 15 characters) ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool hasEnded = false;
    while (!hasEnded && std::chrono::steady_clock::now() < deadline) {
        pollfd none{-1, 0, 0};
        (void)::poll(&none, 0, 10);  // a bounded wait for the worker
        hasEnded = calls.load() > 0 && threadsNamed("TLATaskUploadLo") == 0;
    }
    ASSERT_TRUE(hasEnded);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(lastIndex.load(), 0u);
    EXPECT_EQ(reports->count(), 0u);
}

// The gzip framing at level 9, checked against Python for data that is
// empty of repeats and data that is all repeats.
TEST(TLATaskUploadLogsGzip, PythonInflatesWhatItMakes) {
    ZTemporaryDirectory scratch;
    ASSERT_TRUE(scratch.isValid());
    std::string noise;
    uint32_t state = 12345;
    for (int i = 0; i < 70000; ++i) {
        state = state * 1103515245u + 12345u;
        noise.push_back(static_cast<char>(state >> 24));
    }
    for (const std::string& bytes : {noise, std::string(1 << 20, 'x'), std::string("1")}) {
        SCOPED_TRACE(bytes.size());
        std::ofstream(scratch / "plain", std::ios::binary) << bytes;
        ZRef<ZData> gzipped = TLATaskUploadLogs::gzipData(bytes.data(), bytes.size());
        ASSERT_TRUE(gzipped);
        // gzip's magic, deflate, and the level-9 flag (2) in the header.
        const auto* head = static_cast<const unsigned char*>(gzipped->bytes());
        ASSERT_GT(gzipped->length(), 10u);
        EXPECT_EQ(head[0], 0x1f);
        EXPECT_EQ(head[1], 0x8b);
        EXPECT_EQ(head[8], 2);
        EXPECT_TRUE(inflatesTo(gzipped.get(), scratch / "plain", scratch));
    }
}

// The service's task classes are in the registry under their tags:
// uploads run in the service, screenshots go to a session agent.
TEST(TLATaskServiceRegistry, TagsFindTheServiceTasks) {
    ZRef<TLATask> upload = TLATask::taskForTag(S("uploadLogs").get());
    ASSERT_TRUE(upload);
    EXPECT_TRUE(ZConformsTo<TLATaskUploadLogs>(upload.get()));
    EXPECT_FALSE(upload->wantsSessionAgent(nullptr));
    ZRef<TLATask> screenshot = TLATask::taskForTag(S("screenshot").get());
    ASSERT_TRUE(screenshot);
    EXPECT_TRUE(screenshot->wantsSessionAgent(nullptr));
    ZRef<ZObject> stub = TLATaskScreenshotStub::create();
    ZRef<TLATask> stubTask(ZConformsTo<TLATask>(stub.get()));
    ASSERT_TRUE(stubTask);
    EXPECT_STREQ(stubTask->tag()->UTF8String(), "screenshot");
    EXPECT_TRUE(stubTask->wantsSessionAgent(nullptr));
}

}  // namespace
