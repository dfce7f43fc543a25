// What the websocket stream tests share: a source that hands out its bytes
// in set pieces with "nothing yet" between them, and Python's websockets
// package as the independent frame coder.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ArborFoundation/Streams/ZInputStream.h"
#include "Support/ZPeerCommand.h"

// Hands out the bytes in pieces of the given sizes (the last size repeats);
// between two pieces one read answers kZErrEmpty; kZErrEOF after the end.
class ZPiecewiseSource : public ZInputStream {
public:
    static ZRef<ZPiecewiseSource> create(std::string bytes, size_t pieceSize) {
        return ZRef<ZPiecewiseSource>(new ZPiecewiseSource(std::move(bytes), pieceSize));
    }
    using ZInputStream::waitForData;
    ZResult waitForData(double) override { return m_offset < m_bytes.size() ? kZOK : kZErrEOF; }
    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override {
        bytesRead = 0;
        if (m_offset >= m_bytes.size())
            return kZErrEOF;
        if (m_pieceLeft == 0) {
            m_pieceLeft = m_pieceSize;
            return kZErrEmpty;
        }
        const size_t n = std::min({static_cast<size_t>(length), m_pieceLeft, m_bytes.size() - m_offset});
        memcpy(buffer, m_bytes.data() + m_offset, n);
        m_offset += n;
        m_pieceLeft -= n;
        bytesRead = n;
        return kZOK;
    }

protected:
    ZPiecewiseSource(std::string bytes, size_t pieceSize)
        : m_bytes(std::move(bytes)), m_pieceSize(pieceSize), m_pieceLeft(pieceSize) {}
    ~ZPiecewiseSource() override = default;

private:
    std::string m_bytes;
    size_t m_offset = 0;
    size_t m_pieceSize;
    size_t m_pieceLeft;
};

inline std::string ZHexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

inline std::string ZBytesOfHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Runs Python with the websockets package on a script; the script's
// standard output.
inline ZPeerOutput ZRunWebSocketsPython(const std::string& script, const std::string& argument = "") {
    const std::string path = ZWriteTemporaryFile(script);
    ZPeerOutput output = ZRunPeerCommand("/usr/bin/python3 " + path + " " + argument);
    remove(path.c_str());
    return output;
}
