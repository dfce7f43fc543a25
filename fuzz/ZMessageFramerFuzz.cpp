// Arbitrary bytes into the message framing over a stream in memory: the
// reader takes frames one after another until the bytes run out. Nothing may
// crash, hang or leak; every delivery carries either a message or a failure,
// and the reader never asks for more bytes than a frame under the limit can
// hold.
#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Messaging/ZIOPlistStream.h"
#include "ArborFoundation/Messaging/ZIOStream.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Streams/ZDataInputStream.h"

namespace {

void discard(void*, const char*, size_t) {}

// A small limit, so that inputs of a few kilobytes reach both sides of it.
constexpr uint64_t kMaxBodyLength = 1024;

class ZFramerDriver : public ZObject {
public:
    explicit ZFramerDriver(size_t inputLength) : m_inputLength(inputLength) {}

    void deliver(ZIOPlistStream* stream, ZObject* message, ZResult result) {
        ++deliveries;
        // A message comes with success, a failure without one.
        if (result.ok() != (message != nullptr))
            __builtin_trap();
        if (stream->ioStream()->pendingReadCount() > kMaxBodyLength)
            __builtin_trap();
        // Every frame takes at least its 4-byte length, so the input runs out
        // after this many deliveries at most.
        if (deliveries > m_inputLength / 4 + 2)
            __builtin_trap();
        if (result == kZErrEOF) {
            isDone = true;
            return;
        }
        // After a refused length the stream is closed; asking again reads on
        // from wherever it stopped, which exercises the reader further.
        stream->setDelegate(ZSelector::createWithMethod(this, &ZFramerDriver::deliver));
    }

    bool isDone = false;
    size_t deliveries = 0;

private:
    const size_t m_inputLength;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0), true);
    (void)quiet;
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    ZRef<ZDataInputStream> input = ZDataInputStream::streamWithBytes(data, size);
    ZRef<ZIOPlistStream> stream =
        ZIOPlistStream::streamWithStreams(loop.get(), input.get(), nullptr, "fuzz", kMaxBodyLength);
    if (!loop || !stream)
        __builtin_trap();
    ZRef<ZFramerDriver> driver(new ZFramerDriver(size));
    stream->setDelegate(ZSelector::createWithMethod(driver.get(), &ZFramerDriver::deliver));
    // The input is in memory, so the reader never waits: a pass or two per
    // frame is all it takes. The bound turns a hang into a crash.
    for (int pass = 0; !driver->isDone; ++pass) {
        if (pass > 1000 + static_cast<int>(size))
            __builtin_trap();
        if (loop->runUntil(0.001).failed())
            __builtin_trap();
    }
    stream->close();
    loop->stop();
    return 0;
}
