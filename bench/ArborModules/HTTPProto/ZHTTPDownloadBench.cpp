// A 50 MB text file downloaded over https from a local nginx that sends it
// gzip-compressed in chunked transfer coding: our wire connection (TLS,
// chunked decoder, inflater, 8192-byte pieces handed on and dropped) against
// curl --compressed -o /dev/null on the same URL, each on a new connection,
// in the same iteration. Reports seconds per download for both and the
// ratio ours / curl.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Errors/ZError.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/ZHTTPRequest.h"
#include "ArborModules/HTTPProto/ZHTTPSimpleConnection.h"
#include "ArborModules/HTTPProto/ZHTTPTestServers.h"

namespace {

constexpr size_t kFileSize = 50u << 20;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Counts the body bytes and keeps the outcome.
class Counter : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<Counter> create() { return ZRef<Counter>(new Counter); }
    void* conformsTo(ZClassName name) override { return ZConformsToChain<Counter, ZObject>(this, name); }
    void onData(ZObject*, ZData* data) { bytes += data->length(); }
    void onError(ZObject*, ZError* error) { failure = error->code().code(); }
    uint64_t bytes = 0;
    int32_t failure = 0;

private:
    Counter() = default;
    ~Counter() override = default;
};
Z_DEFINE_CLASS_NAME(Counter);

// Words of a small vocabulary in random order: text that gzip shrinks about
// threefold, like logs and feeds.
std::string makeText(size_t size) {
    static const char* const kWords[] = {"remote", "desktop", "host", "session", "frame", "encoder", "viewer",
                                         "cursor", "clipboard", "display", "update", "packet", "stream", "agent"};
    std::mt19937 random(7);
    std::string text;
    text.reserve(size + 16);
    while (text.size() < size) {
        text += kWords[random() % 14];
        text += (random() % 12 == 0) ? "\n" : " ";
        if (random() % 5 == 0)
            text += std::to_string(random() % 100000);
    }
    text.resize(size);
    return text;
}

bool runCurl(const std::string& url, const std::string& caFile) {
    std::vector<std::string> args = {"/usr/bin/curl", "-s", "-f", "--compressed", "--cacert", caFile,
                                     "-o", "/dev/null", url};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_ChunkedGzipHTTPSDownloadVersusCurl(benchmark::State& state) {
    http_test::NginxServer server;
    if (!server.isRunning) {
        state.SkipWithError("nginx did not start");
        return;
    }
    server.writeFile("gz/big.txt", makeText(kFileSize));
    const std::string url = server.https("/gz/big.txt");
    ZRef<ZURL> parsed = ZURL::URLWithString(ZString::stringWithUTF8String(url.c_str()).get());
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        ZRef<Counter> counter = Counter::create();
        ZRef<ZHTTPSimpleConnection> connection =
            ZHTTPSimpleConnection::connectionWithRequest(ZHTTPRequest::requestWithURL(parsed.get()).get(), false);
        connection->dataObservers.add(ZSelector::createWithMethod(counter.get(), &Counter::onData));
        connection->errorObservers.add(ZSelector::createWithMethod(counter.get(), &Counter::onError));
        const double t0 = now();
        (void)connection->performSynchronously();  // the outcome is in the counter
        const double t1 = now();
        const bool curlOK = runCurl(url, server.certificates.path("ca.pem"));
        const double t2 = now();
        if (counter->failure != 0 || counter->bytes != kFileSize || !curlOK) {
            state.SkipWithError("a download failed");
            break;
        }
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
    state.counters["ours_s"] = n > 0 ? ours / n : 0;
    state.counters["curl_s"] = n > 0 ? theirs / n : 0;
    state.counters["ratio_to_curl"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_ChunkedGzipHTTPSDownloadVersusCurl)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
