// What the test gateway heard of the connection report: the bodies of its
// "connection_state" requests and the durations in one of them.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "Service/Cloud/TLGSTestGateway.h"

namespace conn_test {

// The bodies of the "connection_state" requests so far, each as its JSON
// text from "body" on.
inline std::vector<std::string> reports(const gs_test::TestGateway& gateway) {
    std::vector<std::string> bodies;
    for (const std::string& request : gateway.requests())
        if (request.find(R"("path": "/connection_state")") != std::string::npos)
            bodies.push_back(request.substr(request.find(R"("body": )")));
    return bodies;
}

// Every "durationNew" of a body, in order.
inline std::vector<int64_t> durations(const std::string& body) {
    std::vector<int64_t> found;
    static const std::regex pattern(R"("durationNew": (-?\d+))");
    for (std::sregex_iterator it(body.begin(), body.end(), pattern), end; it != end; ++it)
        found.push_back(std::stoll((*it)[1]));
    return found;
}

}  // namespace conn_test
