// Records what a gateway request or connection tells its observers:
// "finish", "timeout", "failure:<code>", "state:<n>", "result:<n>".
#pragma once

#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "Service/Cloud/TLGSConnection.h"
#include "Service/Cloud/TLGSMessage.h"

namespace gs_test {

class Recorder : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<Recorder> create() { return ZRef<Recorder>(new Recorder); }
    void* conformsTo(ZClassName name) override { return ZConformsToChain<Recorder, ZObject>(this, name); }

    void onFinish(TLGSMessage*, ZDictionary* reply) {
        events.push_back("finish");
        lastReply.reset(reply);
    }
    void onTimeout(TLGSMessage*) { events.push_back("timeout"); }
    void onFailure(TLGSMessage*, int32_t code) { events.push_back("failure:" + std::to_string(code)); }
    void onResult(int32_t state) { events.push_back("result:" + std::to_string(state)); }
    void onState() { events.push_back("state:" + std::to_string(connection ? connection->state() : -1)); }

    // Observes every outcome of the message.
    void observe(TLGSMessage* message, bool withFailures) {
        message->finishObservers.add(ZSelector::createWithMethod(this, &Recorder::onFinish));
        message->timeoutObservers.add(ZSelector::createWithMethod(this, &Recorder::onTimeout));
        if (withFailures)
            message->failureObservers.add(ZSelector::createWithMethod(this, &Recorder::onFailure));
    }
    void observe(TLGSConnection* observed) {
        connection = observed;
        observed->stateObservers.add(ZSelector::createWithMethod(this, &Recorder::onState));
    }

    std::vector<std::string> events;
    ZRef<ZDictionary> lastReply;
    TLGSConnection* connection = nullptr;

private:
    Recorder() = default;
    ~Recorder() override = default;
};

}  // namespace gs_test
