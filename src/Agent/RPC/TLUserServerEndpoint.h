// TLUserServerEndpoint: where the agent's user server listens: 127.0.0.1
// with a port the system chooses (the server reports the real one).
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZSocketEndpoint;

class TLUserServerEndpoint : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<TLUserServerEndpoint> create();
    void* conformsTo(ZClassName name) override;
    // 127.0.0.1, port 0. Any thread.
    ZRef<ZSocketEndpoint> endpoint();

protected:
    TLUserServerEndpoint() = default;
    ~TLUserServerEndpoint() override = default;
};
