// TLVirtualPrinterSystem: the platform part of the job intake. It binds the
// intake's listener on the loopback address and records the port where the
// print system's backend looks for it. The back end registers itself with
// the class registry as an implementation of "TLVirtualPrinterSystem".
//
// Called on the thread that starts the intake.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class TLVirtualPrinterServer;

class TLVirtualPrinterSystem : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The protocol version the backend must send in its handshake.
    static constexpr uint32_t kProtocolVersion = 2;
    // "WIN" and a zero byte read as a little-endian number: the platform tag
    // of the handshake, which the backend sends as it stands.
    static constexpr uint32_t kWindowsPlatformTag = 0x004E4957u;

    void* conformsTo(ZClassName name) override;

    // Binds a listener on 127.0.0.1, records its port and gives it to the
    // server (setListener); the first failing step's result otherwise.
    virtual ZResult startListening(TLVirtualPrinterServer* server) = 0;
    // The platform tag a valid handshake carries.
    virtual uint32_t platformTag() = 0;

protected:
    TLVirtualPrinterSystem() = default;
    ~TLVirtualPrinterSystem() override = default;
};
