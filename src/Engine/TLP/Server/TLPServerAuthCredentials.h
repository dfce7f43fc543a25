// TLPServerAuthCredentials: one pending authentication, made by the protocol
// server and judged by its owner. Filled before the owner sees it and not
// changed afterwards, except account, which the owner keeps for itself.
#pragma once

#include <cstdint>
#include <string>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/TLPChannelZeroCode.h"

class ZData;
class ZDictionary;

class TLPServerAuthCredentials : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<TLPServerAuthCredentials> create(int32_t method, int32_t intent);
    void* conformsTo(ZClassName name) override;

    int32_t method = 0;
    int32_t intent = kTLPIntentNone;
    // UTF-8; empty when the method carries none or the response failed.
    std::string userName;
    std::string password;
    ZRef<ZData> token;       // method 9
    ZRef<ZDictionary> info;  // the ask methods: the viewer's facts
    ZRef<ZObject> account;   // the owner's

    // Nothing written here ever goes to a log: the fields are secrets.

protected:
    TLPServerAuthCredentials() = default;
    ~TLPServerAuthCredentials() override;
};
