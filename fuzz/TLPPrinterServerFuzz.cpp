// Arbitrary message payloads as a viewer sends them on the printer channel,
// each handled by the printer module. Two jobs are on their way when the
// payloads come (one of 300,000 bytes, so chunks follow responses), the
// driver reports a status the first byte picks, and the agent link answers
// nothing. The input after the first byte is a run of payloads, each a
// length byte and up to that many bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Agent/Printer/TLPPrinterServer.h"
#include "Agent/RPC/MTLAgentPrinterManager.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Identifiers/ZGUID.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterJob.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterJobAttributes.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterManager.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterServer.h"

namespace {

class NullOutput : public ZOutputStream {
public:
    ZResult write(const void*, uint64_t) override { return kZOK; }
};

class StubManager : public TLVirtualPrinterManager {
public:
    int32_t status = 0;
    int32_t driverStatus() override { return status; }
    ZResult installDriver(void*) override { return kZErrFail; }
    ZResult uninstallDriver() override { return kZOK; }
    bool printerExists(const ZString*) override { return false; }
    ZResult addPrinter(const ZString*, const ZString*) override { return kZOK; }
    ZResult removePrinter(const ZString*) override { return kZOK; }
    ZRef<ZArray> printerNames() override { return nullptr; }
    ZRef<ZArray> driverPrinterNames() override { return nullptr; }
};

class StubLink : public ZObject, public MTLAgentPrinterManager {
public:
    static constexpr char kClassName[] = "FuzzPrinterLink";
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override { return ZConformsToChain<StubLink, ZObject, MTLAgentPrinterManager>(this, name); }
    void addPrinter(ZString*, ZString*) override {}
    void removePrinter(ZString*) override {}
};

class FuzzedPrinterServer : public TLPPrinterServer {
public:
    ZRef<StubManager> manager = ZRef<StubManager>(new StubManager);
    void begin(TLPServerParams* params, ZRunLoop* loop, ZOutputStream* output) {
        Lock lock(this->lock());
        setParamsLocked(params, loop);
        setOutputLocked(output);
    }
    ZResult handle(const uint8_t* bytes, size_t length) {
        Lock lock(this->lock());
        return handleMessage(lock, bytes, length);
    }

protected:
    ZRef<TLVirtualPrinterManager> makeManager() override { return ZRef<TLVirtualPrinterManager>(manager.get()); }
    ZRef<TLVirtualPrinterServer> makeIntake() override { return nullptr; }
};

ZRef<TLVirtualPrinterJob> job(size_t length) {
    ZRef<ZMutableDictionary> formats = ZMutableDictionary::dictionary();
    std::string pdf(length, 'p');
    (void)formats->setObjectForKey(ZData::dataWithBytes(pdf.data(), pdf.size()).get(),
                                   ZString::stringWithUTF8String("PDF").get());  // a job without PDF is fuzzed too
    ZRef<TLVirtualPrinterJobAttributes> attributes = TLVirtualPrinterJobAttributes::create();
    attributes->label = ZString::stringWithUTF8String("doc");
    return TLVirtualPrinterJob::create(formats.get(), attributes.get(), ZGUID::randomGUID().get(), 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    static ZRef<TLVirtualPrinterJob> large = job(300000);
    static ZRef<TLVirtualPrinterJob> small = job(10);
    ZRef<FuzzedPrinterServer> module(new FuzzedPrinterServer);
    ZRef<StubLink> link(new StubLink);
    ZRef<TLPServerParams> params = TLPServerParams::create();
    if (data[0] & 4)
        params->agent.reset(link.get());
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    ZRef<NullOutput> output(new NullOutput);
    module->manager->status = data[0] & 3;
    module->begin(params.get(), loop.get(), output.get());
    ZRef<ZString> printer = ZString::stringWithUTF8String("Telvane_Printer");
    module->jobArrived(printer.get(), large.get());
    module->jobArrived(printer.get(), small.get());
    for (size_t at = 1; at < size;) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        (void)module->handle(data + at + 1, length);  // failures are answers to the viewer here
        at += 1 + length;
    }
    module->stop();
    return 0;
}
