#include "ArborModules/HTTPProto/ZHTTPURLLoader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/ZHTTPRequest.h"
#include "ArborModules/HTTPProto/ZHTTPResponse.h"
#include "ArborModules/HTTPProto/ZHTTPTestServers.h"
#include "ArborModules/HTTPProto/ZHTTPTestSupport.h"

using namespace http_test;

namespace {

class Completion : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<Completion> create() { return ZRef<Completion>(new Completion); }
    void* conformsTo(ZClassName name) override { return ZConformsToChain<Completion, ZObject>(this, name); }
    void done(ZHTTPURLLoader*, ZResult code, ZHTTPResponse* response, ZData* body) {
        reports.push_back(std::to_string(code.code()) + " " + (response ? std::to_string(response->statusCode()) : "-") +
                          " " + (body ? "[" + bytesOf(body) + "]" : "none"));
    }
    std::vector<std::string> reports;

private:
    Completion() = default;
    ~Completion() override = default;
};
Z_DEFINE_CLASS_NAME(Completion);

ZRef<ZHTTPURLLoader> loaderFor(const std::string& url, Completion* completion) {
    ZRef<ZHTTPURLLoader> loader =
        ZHTTPURLLoader::loaderWithRequest(ZHTTPRequest::requestWithURL(ZURL::URLWithString(Z(url).get()).get()).get());
    loader->addCompletionCallback(ZSelector::createWithMethod(completion, &Completion::done));
    return loader;
}

TEST(ZHTTPURLLoaderTest, ReportsOnceWithTheLastResponseOrTheFailure) {
    NginxServer server;
    if (!server.isRunning)
        GTEST_SKIP() << "nginx did not start";
    server.writeFile("files/small.txt", "small");
    struct Case {
        std::string url;
        const char* report;
    };
    const Case cases[] = {
        {server.https("/redirect"), "0 200 [small]"},
        {server.http("/missing"), "0 404 ["},  // a status is no failure; nginx's page follows
        {"http://127.0.0.1:" + std::to_string(freePort()) + "/", "-104 - none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ZRef<Completion> completion = Completion::create();
        ZRef<ZHTTPURLLoader> loader = loaderFor(c.url, completion.get());
        ASSERT_TRUE(loader->load(10).ok());
        EXPECT_TRUE(runUntil(ZRunLoop::mainRunLoop().get(), [&] { return !completion->reports.empty(); }));
        EXPECT_TRUE(ZRunLoop::mainRunLoop()->runUntil(0.05).ok());
        ASSERT_EQ(1u, completion->reports.size());
        EXPECT_EQ(0u, completion->reports[0].rfind(c.report, 0)) << completion->reports[0];
    }

    // A loader released while it runs reports nothing.
    ZRef<Completion> completion = Completion::create();
    {
        ZRef<ZHTTPURLLoader> loader = loaderFor(server.https("/files/small.txt"), completion.get());
        ASSERT_TRUE(loader->load(10).ok());
    }
    EXPECT_TRUE(ZRunLoop::mainRunLoop()->runUntil(0.5).ok());
    EXPECT_TRUE(completion->reports.empty());
}

}  // namespace
