// An inventory for report tests: it answers the queries it is given records
// for (every other text is refused), through the accessor's own conversion,
// and may read a made-up machine below a root folder with a fixed clock.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Platform/WMI/ZWbemAccessor.h"

class ZWbemAccessorFake : public ZWbemAccessor {
public:
    // Answers only the queries in answers.
    static ZRef<ZWbemAccessorFake> create() { return ZRef<ZWbemAccessorFake>(new ZWbemAccessorFake(std::string(), false)); }
    // Answers from the machine below root, with now as the current time.
    static ZRef<ZWbemAccessorFake> createWithRoot(const std::string& root, double now) {
        ZRef<ZWbemAccessorFake> fake(new ZWbemAccessorFake(root, true));
        fake->now = now;
        return fake;
    }

    std::map<std::string, std::vector<ZWbemRecord>> answers;
    double now = 0;

protected:
    ZWbemAccessorFake(const std::string& root, bool readsMachine) : ZWbemAccessor(root), m_readsMachine(readsMachine) {}

    bool recordsForQuery(const std::string& query, std::vector<ZWbemRecord>& out) override {
        if (m_readsMachine)
            return ZWbemAccessor::recordsForQuery(query, out);
        auto found = answers.find(query);
        if (found == answers.end())
            return false;
        out = found->second;
        return true;
    }
    double currentTime() override { return now; }

private:
    bool m_readsMachine;
};
