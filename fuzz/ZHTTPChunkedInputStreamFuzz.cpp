// Feeds arbitrary bytes, as a server could send them, to the chunked
// transfer decoder through a source that hands them out in pieces whose
// sizes come from the input, and reads into buffers of varying size. Nothing
// may crash, hang or read past the bytes; the piece and buffer sizes must not
// matter (the same data and the same outcome as one piece); data is never
// longer than the input; and bytes after the end go back to a buffered
// source exactly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborModules/HTTPProto/ZHTTPBufferedInputStream.h"
#include "ArborModules/HTTPProto/ZHTTPChunkedInputStream.h"

namespace {

void discard(void*, const char*, size_t) {}

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// Hands out its bytes at most `step` at a time, then the end.
class PieceStream : public ZInputStream {
public:
    PieceStream(const uint8_t* data, size_t size, size_t step) : m_data(data), m_size(size), m_step(step) {}
    void* conformsTo(ZClassName name) override { return ZInputStream::conformsTo(name); }
    using ZInputStream::waitForData;
    ZResult waitForData(double) override { return m_offset < m_size ? ZResult(kZOK) : ZResult(kZErrEOF); }
    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override {
        if (m_offset >= m_size)
            return kZErrEOF;
        const size_t n = std::min<uint64_t>({length, m_step, m_size - m_offset});
        std::memcpy(buffer, m_data + m_offset, n);
        m_offset += n;
        bytesRead = n;
        return kZOK;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_step;
    size_t m_offset = 0;
};

struct Outcome {
    std::string data;
    int32_t result = 0;
    std::string rest;  // what the buffered source still held afterwards
};

Outcome decode(const uint8_t* data, size_t size, size_t step, size_t bufferSize) {
    ZRef<PieceStream> pieces(new PieceStream(data, size, step));
    ZRef<ZHTTPBufferedInputStream> buffered = ZHTTPBufferedInputStream::initWithStream(pieces.get());
    ZRef<ZHTTPChunkedInputStream> chunked = ZHTTPChunkedInputStream::init();
    chunked->setSource(buffered.get());
    Outcome out;
    std::string buffer(bufferSize, '\0');
    // Every call takes at least one byte or ends, so size + 2 calls suffice.
    for (size_t calls = 0; calls < size + 2; ++calls) {
        uint64_t got = 0;
        const ZResult r = chunked->read(buffer.data(), buffer.size(), got);
        if (r.failed()) {
            out.result = r.code();
            break;
        }
        check(got <= buffer.size());
        out.data.append(buffer.data(), got);
    }
    check(out.result != 0);
    check(out.data.size() <= size);
    if (out.result == kZErrEOF) {
        for (;;) {
            uint64_t got = 0;
            if (buffered->read(buffer.data(), buffer.size(), got).failed() || got == 0)
                break;
            out.rest.append(buffer.data(), got);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), true);
    (void)quiet;
    if (size < 2)
        return 0;
    const size_t step = 1 + data[0] % 17;
    const size_t bufferSize = 1 + data[1] % 64;
    data += 2;
    size -= 2;
    const Outcome whole = decode(data, size, size + 1, 65536);
    const Outcome split = decode(data, size, step, bufferSize);
    // Data decoded before a fault may differ in how much was delivered only
    // when the fault ends the body; otherwise everything must agree.
    check(whole.result == split.result);
    check(whole.data == split.data);
    if (whole.result == kZErrEOF) {
        // The body plus its framing plus what was handed back is the input.
        check(whole.rest == split.rest);
        check(whole.rest.size() < size);
        check(std::memcmp(data + size - whole.rest.size(), whole.rest.data(), whole.rest.size()) == 0);
    }
    return 0;
}
