// ZIORelay: copies bytes both ways between a client stream pair and an agent
// stream pair, one ZIORelaySingle per direction: "c->a" reads the client
// input and writes the agent output, "a->c" reads the agent input and writes
// the client output.
//
// When either direction fails, the relay logs it and performs each of its
// observers with (relay, result). The end of either input arrives this way
// too, as -103: the relay does not half-close; its owner decides, usually by
// stopping the relay and closing both connections. The relay keeps no error
// state.
//
// Threads: none of it is locked; use it on the run loop's thread, where every
// callback arrives.
#pragma once

#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZInputStream;
class ZIORelaySingle;
class ZOutputStream;
class ZRunLoop;
class ZSelector;
class ZSocket;
class ZString;

class ZIORelay : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "ZIORelay";

    // A relay over the four streams (retained). tag: a literal for its log
    // lines. Null when a loop or stream is missing.
    static ZRef<ZIORelay> relayWithStreams(ZRunLoop* runLoop, ZInputStream* clientInput, ZOutputStream* clientOutput,
                                           ZInputStream* agentInput, ZOutputStream* agentOutput, const char* tag);
    // The same over each socket's input and output streams.
    static ZRef<ZIORelay> relayWithSockets(ZRunLoop* runLoop, ZSocket* clientSocket, ZSocket* agentSocket,
                                           const char* tag);

    void* conformsTo(ZClassName name) override;
    // "a2c: " and the a->c direction's description, a line break, "c2a: "
    // and the c->a direction's description, a line break.
    ZRef<ZString> description() const override;

    // Appends an observer, performed with (relay, result) when a direction
    // fails.
    void addObserver(ZRef<ZSelector> observer);
    // Starts both directions, c->a first.
    void start();
    // Stops both directions.
    void stop();

    ZIORelaySingle* clientToAgent() const { return m_clientToAgent.get(); }
    ZIORelaySingle* agentToClient() const { return m_agentToClient.get(); }
    // The later of the two directions' last read times (seconds since
    // 2001-01-01; 0 before any read).
    double lastActivityTime() const;

protected:
    ZIORelay(ZRef<ZIORelaySingle> clientToAgent, ZRef<ZIORelaySingle> agentToClient, const char* tag);
    // Stops both directions.
    ~ZIORelay() override;

private:
    // The observer of both directions.
    void directionDidFail(ZIORelaySingle* direction, ZResult result);

    const ZRef<ZIORelaySingle> m_clientToAgent;  // "c->a"
    const ZRef<ZIORelaySingle> m_agentToClient;  // "a->c"
    const char* const m_tag;
    std::vector<ZRef<ZSelector>> m_observers;
};
