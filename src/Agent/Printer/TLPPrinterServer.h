// TLPPrinterServer: the printer channel. When the viewer describes its
// printers, the module asks the service (through the agent link) for the
// virtual printer, starts the job intake, and sends each job's PDF to the
// viewer in chunks, one request per job outstanding. The viewer may also ask
// for the driver's status and have the driver installed.
//
// Payloads: code byte, u32 little-endian message number, body. Every message
// sent takes the next number of the module's counter; a response carries
// the number of the request it answers. Viewer to agent: 0 client caps, 2
// device info (u32 count; per device u32 id, varint name length and UTF-8
// name, varint data length and data), 3 driver status request, 5 install
// driver request, 11 create job response (u32 status, u32 job id), 21 write
// job response (u32 status), 31 close job response. Agent to viewer: 1
// server caps (varint count, varints 3 and 5), 4 driver status (varint), 6
// install result (varint), 10 create job (varint flags, format, label), 20
// write job (i32 id, varint offset, varint length, bytes), 30 close job (i32
// id), 100 error (i32 code, string).
//
// The channel serves authenticated connections only: it adds printers and
// installs drivers.
//
// Threads: handleMessage runs under the module lock on the transport's
// thread; jobs arrive on the module's run loop; the add-printer result comes
// on the agent link's thread. Each takes the module lock, then a job's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Engine/TLP/Server/TLPServerModule.h"

class MTLAgentPrinterManager;
class TLPPrinterDeviceInfo;
class TLPPrinterServerJob;
class TLPServerParams;
class TLVirtualPrinterJob;
class TLVirtualPrinterManager;
class TLVirtualPrinterServer;
class ZRunLoop;
class ZString;

class TLPPrinterServer : public TLPServerModule {
    Z_DECLARE_CLASS();

public:
    static constexpr uint64_t kChunkSize = 262144;
    static constexpr const char* kSystemName = "Telvane_Printer";
    static constexpr const char* kHumanName = "Telvane Virtual Printer";

    static ZRef<ZObject> create();
    void* conformsTo(ZClassName name) override;

    bool acceptsChannel(int64_t channel, const uint8_t* serviceName, uint64_t length) override;
    bool requiresAuthentication() override { return true; }
    ZResult handleMessage(Lock& lock, const uint8_t* bytes, uint64_t length) override;
    void start(TLPChannelParams* params) override;
    void stop() override;

    // The service's answer to the add-printer request (agent link's thread).
    void printerAdded(int32_t result);
    // A job from the intake (the run loop's thread).
    void jobArrived(ZString* printerName, TLVirtualPrinterJob* job);

    size_t jobCount();
    size_t deviceCount();

protected:
    TLPPrinterServer();
    ~TLPPrinterServer() override;

    // The process's printer manager and job intake; tests put their own.
    virtual ZRef<TLVirtualPrinterManager> makeManager();
    virtual ZRef<TLVirtualPrinterServer> makeIntake();
    // Under the lock: the parameters start received.
    void setParamsLocked(TLPServerParams* params, ZRunLoop* runLoop);

private:
    void sendLocked(Lock& lock, uint8_t code, const std::vector<uint8_t>& body);
    void sendErrorLocked(Lock& lock, int32_t code, const char* text);
    ZResult decodeDevicesLocked(const uint8_t* bytes, uint64_t length);
    void addVirtualPrinterLocked(Lock& lock);
    void pumpLocked(Lock& lock, TLPPrinterServerJob* job);
    ZRef<TLPPrinterServerJob> jobForNumberLocked(uint32_t number);
    void dropJobLocked(TLPPrinterServerJob* job);
    MTLAgentPrinterManager* agentLinkLocked();
    TLVirtualPrinterManager* managerLocked();

    int64_t m_channel = -1;
    std::string m_serviceName;
    ZRef<ZRunLoop> m_runLoop;
    ZRef<TLPServerParams> m_params;
    uint32_t m_messageNumber = 0;
    std::vector<ZRef<TLPPrinterServerJob>> m_jobs;
    ZRef<TLVirtualPrinterManager> m_manager;
    ZRef<TLVirtualPrinterServer> m_intake;
    uint32_t m_intakeStarts = 0;  // starts of m_intake to undo at stop
    std::vector<ZRef<TLPPrinterDeviceInfo>> m_devices;
    bool m_hasRequestedPrinter = false;
    bool m_isStopped = false;
};
