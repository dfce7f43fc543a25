// MTLPFileShareProvider: whoever starts the protocol server may offer the
// file channel its own list of shares in place of the default one.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZArray;

class MTLPFileShareProvider : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    // A new array of TLPFileServerShare, or null for none.
    virtual ZRef<ZArray> shares() = 0;

protected:
    ~MTLPFileShareProvider() override = default;
};
