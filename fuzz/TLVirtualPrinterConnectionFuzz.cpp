// Arbitrary bytes as the print system's backend sends them to the job
// intake, handed to one connection in reads whose sizes the first byte picks
// (1 to 256 bytes each, as reads of a socket come). Jobs, log texts and
// refused handshakes go to callbacks that look at every field.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterConnection.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterJob.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterJobAttributes.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterServer.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterSystem.h"

namespace {

class Sink : public ZObject {
public:
    static constexpr char kClassName[] = "TLVirtualPrinterFuzzSink";
    ZClassName className() const override { return kClassName; }
    void onJob(ZString* printer, TLVirtualPrinterJob* job) {
        m_sum += printer ? printer->length() : 0;
        for (const char* name : {"XPS", "PDF", "PS"})
            if (ZRef<ZData> data = job->renditionNamed(name); data && data->length() > 0)
                m_sum += static_cast<const uint8_t*>(data->bytes())[data->length() - 1];
        m_sum += job->attributes()->label ? job->attributes()->label->length() : 0;
    }
    void onLog(ZString* text) { m_sum += text ? text->length() : 0; }
    void onVersion(int64_t received, int64_t expected) { m_sum += static_cast<uint64_t>(received + expected); }

private:
    uint64_t m_sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    static ZRef<TLVirtualPrinterServer> server = [] {
        ZRef<TLVirtualPrinterServer> s =
            TLVirtualPrinterServer::createWithSystem(ZCreateInstance<TLVirtualPrinterSystem>().get());
        static ZRef<Sink> sink = ZRef<Sink>(new Sink);
        s->jobCallbacks.add(ZSelector::createWithMethod(sink.get(), &Sink::onJob));
        s->logCallbacks.add(ZSelector::createWithMethod(sink.get(), &Sink::onLog));
        s->driverVersionCallbacks.add(ZSelector::createWithMethod(sink.get(), &Sink::onVersion));
        return s;
    }();
    const size_t readSize = static_cast<size_t>(data[0]) + 1;
    ZRef<TLVirtualPrinterConnection> connection = TLVirtualPrinterConnection::create(server.get(), nullptr);
    for (size_t at = 1; at < size;) {
        const size_t count = std::min(readSize, size - at);
        if (connection->receiveBytes(data + at, count).failed())
            break;  // the intake closes such a connection
        at += count;
    }
    return 0;
}
