#include "Agent/Printer/TLPPrinterServer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Agent/Printer/TLPPrinterDeviceInfo.h"
#include "Agent/Printer/TLPPrinterServerJob.h"
#include "Agent/RPC/MTLAgentPrinterManager.h"
#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Server/TLPChannelParams.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterJob.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterJobAttributes.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterManager.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterServer.h"
#include "ArborFoundation/Streams/MMultichannel.h"
#include "Engine/TLP/TLPTransportDest.h"

Z_DEFINE_CLASS_NAME(TLPPrinterServer);
Z_REGISTER_IMPLEMENTATION(TLPPrinterServer, TLPServerModule, &TLPPrinterServer::create, 1);

namespace {

constexpr char kTag[] = "TLPPrinterServer";
constexpr char kServiceName[] = "PRINTER";
constexpr uint64_t kServiceNameLength = 7;
constexpr uint64_t kHeaderLength = 5;  // code and message number

enum : uint8_t {
    kCodeClientCaps = 0,
    kCodeServerCaps = 1,
    kCodeDeviceInfo = 2,
    kCodeDriverStatusRequest = 3,
    kCodeDriverStatus = 4,
    kCodeInstallDriverRequest = 5,
    kCodeInstallDriverResult = 6,
    kCodeCreateJob = 10,
    kCodeCreateJobResponse = 11,
    kCodeWriteJob = 20,
    kCodeWriteJobResponse = 21,
    kCodeCloseJob = 30,
    kCodeCloseJobResponse = 31,
    kCodeError = 100,
};

uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void putU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void putVarint(std::vector<uint8_t>& out, int64_t value) {
    uint8_t bytes[kZVarintMaxLength];
    const uint64_t count = ZVarintEncode(value, bytes);
    out.insert(out.end(), bytes, bytes + count);
}

void putString(std::vector<uint8_t>& out, const ZString* text) {
    const char* utf8 = text ? text->UTF8String() : nullptr;
    const size_t length = utf8 ? std::strlen(utf8) : 0;
    putVarint(out, static_cast<int64_t>(length));
    if (length > 0)
        out.insert(out.end(), utf8, utf8 + length);
}

// A varint length and that many bytes at bytes[at]; absent (null out) for a
// length of 0 or less. kZErrInsufficientData when they overrun the payload.
ZResult readCounted(const uint8_t* bytes, uint64_t length, uint64_t& at, const uint8_t*& field, uint64_t& count) {
    int64_t value = 0;
    uint64_t used = 0;
    if (ZResult decoded = ZVarintDecode(bytes + at, length - at, &value, &used); decoded.failed())
        return decoded;
    at += used;  // within the payload: the varint was read from it
    field = nullptr;
    count = 0;
    if (value <= 0)
        return kZOK;
    if (static_cast<uint64_t>(value) > length - at)
        return kZErrInsufficientData;  // the field would run past the payload
    field = bytes + at;
    count = static_cast<uint64_t>(value);
    at += count;
    return kZOK;
}

}  // namespace

ZRef<ZObject> TLPPrinterServer::create() { return ZRef<ZObject>(new (std::nothrow) TLPPrinterServer()); }

TLPPrinterServer::TLPPrinterServer() = default;

TLPPrinterServer::~TLPPrinterServer() {
    for (const ZRef<TLPPrinterServerJob>& job : m_jobs)
        job->setState(TLPPrinterServerJob::kCancelled);
}

void* TLPPrinterServer::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPPrinterServer, TLPServerModule>(this, name);
}

ZRef<TLVirtualPrinterManager> TLPPrinterServer::makeManager() { return TLVirtualPrinterManager::sharedManager(); }

ZRef<TLVirtualPrinterServer> TLPPrinterServer::makeIntake() { return TLVirtualPrinterServer::sharedServer(); }

bool TLPPrinterServer::acceptsChannel(int64_t channel, const uint8_t* serviceName, uint64_t length) {
    Lock lock(this->lock());
    if (!serviceName || length < kServiceNameLength || std::memcmp(serviceName, kServiceName, kServiceNameLength) != 0)
        return false;
    m_channel = channel;
    m_serviceName.assign(reinterpret_cast<const char*>(serviceName), length);
    return true;
}

void TLPPrinterServer::start(TLPChannelParams* params) {
    if (!params)
        return;
    ZRef<ZOutputStream> output;
    if (TLPTransportDest* destination = params->transportDestination()) {
        ZRef<MMultichannelDest> multichannel = destination->multichannelDest();
        if (multichannel)
            output = multichannel->outputStreamForChannel(static_cast<uint32_t>(params->channel()));
    }
    Lock lock(this->lock());
    setParamsLocked(params->serverParams(), params->runLoop());
    setOutputLocked(output.get());
}

void TLPPrinterServer::setParamsLocked(TLPServerParams* params, ZRunLoop* runLoop) {
    m_params.reset(params);
    m_runLoop.reset(runLoop);
}

MTLAgentPrinterManager* TLPPrinterServer::agentLinkLocked() {
    return m_params ? ZConformsTo<MTLAgentPrinterManager>(m_params->agent.get()) : nullptr;
}

TLVirtualPrinterManager* TLPPrinterServer::managerLocked() {
    if (!m_manager)
        m_manager = makeManager();
    return m_manager.get();
}

void TLPPrinterServer::stop() {
    Lock lock(this->lock());
    if (m_isStopped)
        return;
    m_isStopped = true;
    ZRef<ZObject> link = m_params ? m_params->agent : nullptr;
    const bool isPrinterRequested = m_manager && m_hasRequestedPrinter;
    ZRef<TLVirtualPrinterServer> intake = std::move(m_intake);
    const uint32_t starts = std::exchange(m_intakeStarts, 0);
    lock.unlock();
    // Called out with the module lock released: a job being delivered takes it.
    if (intake)
        intake->removeJobCallbacksForTarget(this);
    if (isPrinterRequested) {
        ZLog(kTag, this, kZLogDebug, "removing virtual printer");
        if (MTLAgentPrinterManager* agent = ZConformsTo<MTLAgentPrinterManager>(link.get())) {
            agent->printerResultListeners.removeCallbacksForTarget(this);
            agent->removePrinter(ZString::stringWithUTF8String(kSystemName).get());
        }
    }
    // The intake is shared: it stops with its last user.
    for (uint32_t i = 0; intake && i < starts; ++i)
        intake->stop();
}

size_t TLPPrinterServer::jobCount() {
    Lock lock(this->lock());
    return m_jobs.size();
}

size_t TLPPrinterServer::deviceCount() {
    Lock lock(this->lock());
    return m_devices.size();
}

// MARK: Sending

void TLPPrinterServer::sendLocked(Lock& lock, uint8_t code, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> payload;
    payload.reserve(kHeaderLength + body.size());
    payload.push_back(code);
    putU32(payload, m_messageNumber++);
    payload.insert(payload.end(), body.begin(), body.end());
    sendMessage(lock, payload.data(), payload.size());
}

void TLPPrinterServer::sendErrorLocked(Lock& lock, int32_t code, const char* text) {
    std::vector<uint8_t> body;
    putU32(body, static_cast<uint32_t>(code));
    ZRef<ZString> message = ZString::stringWithUTF8String(text);
    putString(body, message.get());
    sendLocked(lock, kCodeError, body);
}

// MARK: Messages

ZResult TLPPrinterServer::handleMessage(Lock& lock, const uint8_t* bytes, uint64_t length) {
    if (!bytes || length < kHeaderLength)
        return kZErrInsufficientData;
    if (m_isStopped)
        return kZOK;
    const uint8_t code = bytes[0];
    const uint32_t number = readU32(bytes + 1);
    switch (code) {
    case kCodeClientCaps: {
        ZLog(kTag, this, kZLogDebug, "got client caps");
        std::vector<uint8_t> body;
        putVarint(body, 2);
        putVarint(body, kCodeDriverStatusRequest);
        putVarint(body, kCodeInstallDriverRequest);
        sendLocked(lock, kCodeServerCaps, body);
        return kZOK;
    }
    case kCodeDeviceInfo: {
        if (ZResult decoded = decodeDevicesLocked(bytes + kHeaderLength, length - kHeaderLength); decoded.failed())
            return decoded;
        addVirtualPrinterLocked(lock);
        return kZOK;
    }
    case kCodeDriverStatusRequest: {
        TLVirtualPrinterManager* manager = managerLocked();
        const int32_t status = manager ? manager->driverStatus() : 3;
        ZLog(kTag, this, kZLogDebug, "printer driver status: [%d].", status);
        std::vector<uint8_t> body;
        putVarint(body, status == 0 ? 0 : status == 1 ? -5 : status == 2 ? -3 : -1);
        sendLocked(lock, kCodeDriverStatus, body);
        return kZOK;
    }
    case kCodeInstallDriverRequest: {
        ZLog(kTag, this, kZLogDebug, "installing driver.");
        TLVirtualPrinterManager* manager = managerLocked();
        const int32_t status = manager ? manager->driverStatus() : 3;
        int64_t answer = 0;
        if (status != 0) {
            const ZResult installed = manager ? manager->installDriver(nullptr) : ZResult(kZErrNotImplemented);
            ZLog(kTag, this, kZLogDebug, "driver installation result [%d].", installed.code());
            answer = installed.code() >= 0 ? 0 : -1;
        }
        std::vector<uint8_t> body;
        putVarint(body, answer);
        sendLocked(lock, kCodeInstallDriverResult, body);
        return kZOK;
    }
    case kCodeCreateJobResponse: {
        if (length < 13) {
            sendErrorLocked(lock, -1, "bad create response");
            return kZErrInsufficientData;
        }
        const uint32_t status = readU32(bytes + 5);
        ZRef<TLPPrinterServerJob> job = jobForNumberLocked(number);
        if (!job) {
            ZLog(kTag, this, kZLogDebug, "create response unknown job");
            return kZOK;
        }
        if (status != 0) {
            // The viewer will not take the job: it goes with its data.
            ZLog(kTag, this, kZLogDebug, "create job refused: %u", status);
            dropJobLocked(job.get());
            sendErrorLocked(lock, -1, "create job refused");
            return kZOK;
        }
        ZLog(kTag, this, kZLogDebug, "create resp, msgnum %u", number);
        job->setJobId(static_cast<int32_t>(readU32(bytes + 9)));
        job->setState(TLPPrinterServerJob::kReady);
        pumpLocked(lock, job.get());
        return kZOK;
    }
    case kCodeWriteJobResponse: {
        if (length < 9) {
            sendErrorLocked(lock, -1, "bad write response");
            return kZErrInsufficientData;
        }
        // The status is not examined: viewers fill it as they like, and the
        // job goes on with its next chunk whatever it says.
        ZRef<TLPPrinterServerJob> job = jobForNumberLocked(number);
        if (!job) {
            ZLog(kTag, this, kZLogDebug, "write response unknown job");
            return kZOK;
        }
        job->setState(TLPPrinterServerJob::kReady);
        ZLog(kTag, this, kZLogDebug, "write response job %d", job->jobId());
        pumpLocked(lock, job.get());
        return kZOK;
    }
    case kCodeCloseJobResponse: {
        ZLog(kTag, this, kZLogDebug, "close response");
        ZRef<TLPPrinterServerJob> job = jobForNumberLocked(number);
        if (!job) {
            ZLog(kTag, this, kZLogDebug, "job not found!");
            return kZOK;
        }
        ZLog(kTag, this, kZLogDebug, "closing job %d", job->jobId());
        dropJobLocked(job.get());
        return kZOK;
    }
    default:
        ZLog(kTag, this, kZLogDebug, "unknown printer message %d!", code);
        return kZOK;
    }
}

ZResult TLPPrinterServer::decodeDevicesLocked(const uint8_t* bytes, uint64_t length) {
    std::vector<ZRef<TLPPrinterDeviceInfo>> devices;
    if (length >= 4) {
        const uint32_t count = readU32(bytes);
        uint64_t at = 4;
        for (uint32_t i = 0; i < count; ++i) {
            if (length - at < 4)
                return kZErrInsufficientData;  // no room for the device's id
            const uint32_t deviceId = readU32(bytes + at);
            at += 4;
            const uint8_t* name = nullptr;
            const uint8_t* data = nullptr;
            uint64_t nameLength = 0;
            uint64_t dataLength = 0;
            Z_RETURN_IF_FAILED(readCounted(bytes, length, at, name, nameLength));
            Z_RETURN_IF_FAILED(readCounted(bytes, length, at, data, dataLength));
            ZRef<ZString> nameText = name ? ZString::stringWithBytes(name, nameLength, kZStringEncodingUTF8) : nullptr;
            ZRef<ZData> dataBytes = data ? ZData::dataWithBytes(data, dataLength) : nullptr;
            ZRef<TLPPrinterDeviceInfo> device = TLPPrinterDeviceInfo::create(deviceId, nameText.get(), dataBytes.get());
            if (!device)
                return kZErrFail;
            devices.push_back(std::move(device));
        }
    }
    m_devices = std::move(devices);
    return kZOK;
}

void TLPPrinterServer::addVirtualPrinterLocked(Lock& lock) {
    TLVirtualPrinterManager* manager = managerLocked();
    const int32_t status = manager ? manager->driverStatus() : 3;
    if (status == 2 || status == 3) {
        sendErrorLocked(lock, -3, "No driver installed");
        return;
    }
    MTLAgentPrinterManager* agent = agentLinkLocked();
    if (!agent) {
        ZLog(kTag, this, kZLogDebug, "failed to add virtual printer, rpc client is null");
        sendErrorLocked(lock, -1, "failed to add virtual printer, broken rpc.");
        return;
    }
    // One result callback per request; a repeated device info asks again.
    agent->printerResultListeners.removeCallbacksForTarget(this);
    agent->printerResultListeners.add(ZSelector::createWithMethod(this, &TLPPrinterServer::printerAdded));
    m_hasRequestedPrinter = true;
    agent->addPrinter(ZString::stringWithUTF8String(kHumanName).get(), ZString::stringWithUTF8String(kSystemName).get());
}

void TLPPrinterServer::printerAdded(int32_t result) {
    ZRef<TLPPrinterServer> protect(this);
    Lock lock(this->lock());
    if (MTLAgentPrinterManager* agent = agentLinkLocked())
        agent->printerResultListeners.removeCallbacksForTarget(this);
    if (m_isStopped)
        return;
    if (result < 0) {
        ZLog(kTag, this, kZLogDebug, "failed to add virtual printer");
        sendErrorLocked(lock, -4, "Failed to add virtual printer");
        return;
    }
    ZLog(kTag, this, kZLogDebug, "starting VP server.");
    ZRef<TLVirtualPrinterServer> intake = makeIntake();
    if (m_intake && m_intake != intake) {
        // Never the case with the process's one intake; undo the old one's starts.
        for (; m_intakeStarts > 0; --m_intakeStarts)
            m_intake->stop();
    }
    m_intake = intake;
    ZResult started = intake ? intake->start(m_runLoop.get()) : ZResult(kZErrNotImplemented);
    if (started.failed()) {
        ZLog(kTag, this, kZLogDebug, "Failed to start VP server!");
        sendErrorLocked(lock, -2, "failed to start VP server.");
        return;
    }
    ++m_intakeStarts;
    // One job callback however often the printer was asked for.
    if (m_intakeStarts == 1)
        intake->jobCallbacks.add(ZSelector::createWithMethod(this, &TLPPrinterServer::jobArrived));
}

void TLPPrinterServer::jobArrived(ZString* printerName, TLVirtualPrinterJob* printJob) {
    ZRef<TLPPrinterServer> protect(this);
    const char* printer = printerName && printerName->UTF8String() ? printerName->UTF8String() : "";
    ZLog(kTag, this, kZLogDebug, "print job: printer name %s", printer);
    ZRef<ZData> pdf = printJob ? printJob->renditionNamed("PDF") : nullptr;
    if (!pdf) {
        ZLog(kTag, this, kZLogDebug, "job without PDF dropped");
        return;
    }
    Lock lock(this->lock());
    if (m_isStopped)
        return;
    ZLog(kTag, this, kZLogDebug, "creating job");
    ZRef<ZString> label = printJob->attributes() ? printJob->attributes()->label : nullptr;
    ZRef<TLPPrinterServerJob> job =
        TLPPrinterServerJob::create(pdf.get(), label.get(), ZString::stringWithUTF8String("pdf").get());
    if (!job) {
        ZLog(kTag, this, kZLogDebug, "job dropped: out of memory");
        return;
    }
    m_jobs.push_back(job);
    pumpLocked(lock, job.get());
}

// MARK: Jobs

ZRef<TLPPrinterServerJob> TLPPrinterServer::jobForNumberLocked(uint32_t number) {
    for (const ZRef<TLPPrinterServerJob>& job : m_jobs) {
        const TLPPrinterServerJob::State state = job->state();
        if (state != TLPPrinterServerJob::kNew && state != TLPPrinterServerJob::kReady &&
            job->pendingMessageNumber() == number)
            return job;
    }
    return nullptr;
}

void TLPPrinterServer::dropJobLocked(TLPPrinterServerJob* job) {
    std::erase_if(m_jobs, [job](const ZRef<TLPPrinterServerJob>& j) { return j.get() == job; });
}

void TLPPrinterServer::pumpLocked(Lock& lock, TLPPrinterServerJob* job) {
    ZRef<TLPPrinterServerJob> keep(job);  // the list may change while a send drops the lock
    switch (job->state()) {
    case TLPPrinterServerJob::kNew: {
        std::vector<uint8_t> body;
        putVarint(body, 3);  // format and label follow
        putString(body, job->format().get());
        putString(body, job->label().get());
        const uint32_t number = m_messageNumber;
        job->setPendingMessageNumber(number);
        job->setState(TLPPrinterServerJob::kCreateSent);
        ZLog(kTag, this, kZLogDebug, "Sending create job, msgnum %u", number);
        sendLocked(lock, kCodeCreateJob, body);
        return;
    }
    case TLPPrinterServerJob::kReady: {
        const uint8_t* bytes = nullptr;
        uint64_t length = 0;
        uint64_t offset = 0;
        ZRef<ZData> keeper;
        std::vector<uint8_t> body;
        putU32(body, static_cast<uint32_t>(job->jobId()));
        const uint32_t number = m_messageNumber;
        job->setPendingMessageNumber(number);
        if (job->takeChunk(kChunkSize, bytes, length, offset, keeper)) {
            putVarint(body, static_cast<int64_t>(offset));
            putVarint(body, static_cast<int64_t>(length));
            body.insert(body.end(), bytes, bytes + length);
            job->setState(TLPPrinterServerJob::kWriteSent);
            ZLog(kTag, this, kZLogDebug, "writing job %d msgNum %u", job->jobId(), number);
            sendLocked(lock, kCodeWriteJob, body);
        } else {
            job->setState(TLPPrinterServerJob::kCloseSent);
            ZLog(kTag, this, kZLogDebug, "closing job %d, msgnum %u", job->jobId(), number);
            sendLocked(lock, kCodeCloseJob, body);
        }
        return;
    }
    default:
        return;
    }
}
