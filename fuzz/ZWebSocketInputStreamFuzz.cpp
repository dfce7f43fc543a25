// Feeds arbitrary bytes, as a peer's websocket frames, through the frame
// reader in pieces whose sizes the first byte picks. Nothing may crash, read
// outside a buffer, hold more than the set-aside bound or leak; every read
// ends, the binary bytes delivered never exceed the input, no control frame
// over 125 bytes is handed out, and a failed stream stays failed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborModules/WebSocket/ZWebSocketInputStream.h"

namespace {

void discard(void*, const char*, size_t) {}

// Hands out the bytes in pieces of a fixed size, with "nothing yet" between.
class PiecewiseSource : public ZInputStream {
public:
    PiecewiseSource(const uint8_t* bytes, size_t size, size_t piece) : m_bytes(bytes), m_size(size), m_piece(piece) {}
    using ZInputStream::waitForData;
    ZResult waitForData(double) override { return m_offset < m_size ? kZOK : kZErrEOF; }
    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override {
        bytesRead = 0;
        if (m_offset >= m_size)
            return kZErrEOF;
        if (m_isBetweenPieces) {
            m_isBetweenPieces = false;
            return kZErrEmpty;
        }
        const size_t n = std::min({static_cast<size_t>(length), m_piece, m_size - m_offset});
        memcpy(buffer, m_bytes + m_offset, n);
        m_offset += n;
        m_isBetweenPieces = true;
        bytesRead = n;
        return kZOK;
    }

protected:
    ~PiecewiseSource() override = default;

private:
    const uint8_t* m_bytes;
    size_t m_size;
    size_t m_offset = 0;
    size_t m_piece;
    bool m_isBetweenPieces = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0), true);
    (void)quiet;
    if (size == 0)
        return 0;
    const size_t piece = 1 + data[0] % 32;
    ZRef<PiecewiseSource> source(new PiecewiseSource(data + 1, size - 1, piece));
    ZRef<ZWebSocketInputStream> stream = ZWebSocketInputStream::streamWithStream(source.get());
    uint8_t buffer[97];
    uint64_t delivered = 0;
    // Each step consumes at least one input byte or ends: a bound on steps.
    for (size_t steps = 0; steps < 4 * size + 16; ++steps) {
        uint64_t n = 0;
        const ZResult r = stream->read(buffer, sizeof buffer, n);
        if (r == ZResult(kZWebSocketFrameReady)) {
            uint8_t opcode = 0;
            std::vector<uint8_t> payload;
            if (stream->takeFrame(opcode, payload).failed() || payload.size() > ZWebSocketInputStream::kMaximumSetAsideBytes)
                abort();
            // Taken after every frame: the payload is that one frame's.
            if (opcode >= ZWebSocketInputStream::kOpcodeClose && payload.size() > ZWebSocketInputStream::kMaximumControlPayload)
                abort();
            delivered += payload.size();
            continue;
        }
        if (r == ZResult(kZErrEmpty))
            continue;
        if (r == ZResult(kZErrFail)) {
            if (stream->read(buffer, sizeof buffer, n) != ZResult(kZErrFail))
                abort();
            break;
        }
        if (r.failed())
            break;
        if (n == 0 || n > sizeof buffer)
            abort();
        delivered += n;
    }
    if (delivered > size)
        abort();
    return 0;
}
