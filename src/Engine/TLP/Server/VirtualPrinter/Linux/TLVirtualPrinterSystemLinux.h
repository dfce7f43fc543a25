// TLVirtualPrinterSystemLinux: the job intake's platform part on Linux. It
// binds the first free port from kFirstPort on 127.0.0.1 (10000 ports at
// most) and records it as a DWORD named after the process's user under
// HKEY_CURRENT_USER\SOFTWARE\Quorvel\Virtual Printer\Ports, in that user's
// own hive, where the print system's backend reads it for the job's user.
//
// Any thread; setFirstPort before startListening.
#pragma once

#include <cstdint>

#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterSystem.h"

class TLVirtualPrinterSystemLinux : public TLVirtualPrinterSystem {
    Z_DECLARE_CLASS();

public:
    static constexpr int32_t kFirstPort = 18010;
    static constexpr int32_t kPortCount = 10000;
    // The key of the recorded ports, below the user's root key.
    static constexpr const char* kPortsKey = "SOFTWARE\\Quorvel\\Virtual Printer\\Ports";

    static ZRef<ZObject> create();
    void* conformsTo(ZClassName name) override;

    ZResult startListening(TLVirtualPrinterServer* server) override;
    uint32_t platformTag() override { return kWindowsPlatformTag; }

    // The first port tried (tests).
    void setFirstPort(int32_t port) { m_firstPort = port; }

protected:
    TLVirtualPrinterSystemLinux() = default;
    ~TLVirtualPrinterSystemLinux() override = default;

private:
    int32_t m_firstPort = kFirstPort;
};
