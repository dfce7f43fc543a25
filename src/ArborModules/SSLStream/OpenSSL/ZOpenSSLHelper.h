// ZOpenSSLHelper: starts the TLS library once per process. Each holder counts
// as one use; the first use loads the library and its error texts. Nothing
// is undone when the count returns to 0.
//
// Threads: created and released from any thread.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZOpenSSLHelper : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The registry's creator: a new object with count 0, or null.
    static ZRef<ZObject> create();
    // The number of helpers alive.
    static int useCount();

protected:
    ZOpenSSLHelper();
    ~ZOpenSSLHelper() override;
};
