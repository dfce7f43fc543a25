// Round trips of one 2 KB gateway request to the Python test gateway, against
// curl posting the same bytes as often over one kept-alive connection. The
// counter "curl_time_over_ours" is curl's time divided by ours (goal: at
// least 1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Service/Cloud/TLGSConnection.h"
#include "Service/Cloud/TLGSMessage.h"
#include "Service/Cloud/TLGSTestGateway.h"

namespace {

constexpr int kRounds = 50;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

class Counter : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<Counter> create() { return ZRef<Counter>(new Counter); }
    void* conformsTo(ZClassName name) override { return ZConformsToChain<Counter, ZObject>(this, name); }
    void onFinish(TLGSMessage*, ZDictionary*) { ++finished; }
    void onFailure(TLGSMessage*, int32_t) { ++failed; }
    int finished = 0;
    int failed = 0;

private:
    Counter() = default;
    ~Counter() override = default;
};

void BM_GatewayRoundTripVersusCurl(benchmark::State& state) {
    gs_test::TestGateway gateway;
    if (!gateway.isRunning()) {
        state.SkipWithError("gateway did not start");
        return;
    }
    // A body of about 2 KB as a binary property list.
    ZRef<ZMutableDictionary> body = ZMutableDictionary::dictionary();
    (void)body->setObjectForKey(gs_test::Z(std::string(2000, 'x')).get(), gs_test::Z("payload").get());  // accepted
    ZRef<ZData> bytes = ZPropertyList::binaryDataWithPropertyList(body.get());
    const std::string bodyPath = gateway.directory.path() + "/body.plist";
    std::ofstream(bodyPath, std::ios::binary).write(static_cast<const char*>(bytes->bytes()), bytes->length());
    std::string curl = "curl -s -o /dev/null -H 'Content-Type: application/x-plist' --data-binary @" + bodyPath;
    for (int i = 0; i < kRounds; ++i)
        curl += " " + gateway.url("/gs/report");

    ZRef<TLGSConnection> connection = TLGSConnection::create();
    if (connection->setURL(gs_test::U(gateway.url("/gs")).get(), nullptr, gs_test::Z("tla-w").get(), nullptr, 1, nullptr)
            .failed()) {
        state.SkipWithError("bad URL");
        return;
    }
    ZRef<Counter> counter = Counter::create();
    ZRef<TLGSMessage> message = connection->messageWithName(gs_test::Z("report").get(), body.get(), false);
    message->finishObservers.add(ZSelector::createWithMethod(counter.get(), &Counter::onFinish));
    message->failureObservers.add(ZSelector::createWithMethod(counter.get(), &Counter::onFailure));

    double ours = 0;
    double theirs = 0;
    for (auto _ : state) {
        const double start = now();
        for (int i = 0; i < kRounds; ++i) {
            const int before = counter->finished + counter->failed;
            message->send();
            if (!gs_test::runUntil([&] { return counter->finished + counter->failed > before; },
                                   std::chrono::seconds(15), /*slice=*/0.0002)) {
                state.SkipWithError("no reply");
                return;
            }
        }
        const double middle = now();
        if (std::system(curl.c_str()) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
        ours += middle - start;
        theirs += now() - middle;
    }
    if (counter->failed)
        state.SkipWithError("a request failed");
    state.SetItemsProcessed(state.iterations() * kRounds);
    state.counters["ours_ms_per_request"] = ours * 1000 / (static_cast<double>(state.iterations()) * kRounds);
    state.counters["curl_ms_per_request"] = theirs * 1000 / (static_cast<double>(state.iterations()) * kRounds);
    state.counters["curl_time_over_ours"] = ours > 0 ? theirs / ours : 0;
}
BENCHMARK(BM_GatewayRoundTripVersusCurl)->UseRealTime()->Iterations(10);

}  // namespace

Z_DEFINE_CLASS_NAME(Counter);
